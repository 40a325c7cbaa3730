#pragma once
// Drives the real shell in tests: a private X display (Xvfb) and session bus with temporary home
// and XDG folders, an install folder holding a copy of the test build of the shell with its
// sidecar and test pages, and runs of it whose page reports results on the console as
//   QMTEST {"name": …, "value": …}

#include "plugins/shell/child_process.hpp"
#include "temp_folder.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rookwise_lib::testing {

// Stands in for the backend: reports how it was started, echoes its input, exits 3 on "exit".
inline constexpr const char* kTestSidecar = R"(#!/bin/sh
echo "path=$0"
echo "started $* proxy=${RAILWAY_PROXY_URL:-}"
echo "warming up" >&2
while IFS= read -r line; do
  if [ "$line" = "exit" ]; then exit 3; fi
  echo "echo:$line"
done
echo "bye"
)";

// A limit only against hanging: a test that reaches it has failed anyway.
constexpr std::chrono::seconds kPatience{90};

// A process of the test whose output lines (standard output and error together) can be awaited.
class TestProcess {
 public:
  TestProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment);
  // Ends the process (SIGTERM, then SIGKILL if it does not go) unless it has ended already.
  ~TestProcess();

  struct Line {
    std::size_t index = 0;
    std::string text;
  };

  [[nodiscard]] pid_t pid() const { return child_->pid(); }
  // The first line from index `from` on that matches; nullopt when the process ended first (or
  // time ran out).
  [[nodiscard]] std::optional<Line> wait_for_line(const std::function<bool(const std::string&)>& matches,
                                                  std::size_t from = 0);
  [[nodiscard]] std::optional<ChildExit> wait_for_exit();
  [[nodiscard]] std::vector<std::string> lines() const;
  void write(const std::string& text) { child_->write_stdin(text); }
  void terminate();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::optional<ChildExit> exit_;
  std::unique_ptr<ChildProcess> child_;
};

class DesktopSession {
 public:
  DesktopSession();
  // The environment of a desktop program in this session (nothing inherited from the test).
  [[nodiscard]] std::map<std::string, std::string> environment() const;
  [[nodiscard]] const std::filesystem::path& root() const { return folder_.path(); }
  [[nodiscard]] std::filesystem::path config_home() const { return folder_ / "config"; }
  [[nodiscard]] std::filesystem::path data_home() const { return folder_ / "data"; }

 private:
  TempFolder folder_;
  std::string display_;
  std::string bus_address_;
  std::unique_ptr<TestProcess> xvfb_;
  std::unique_ptr<TestProcess> bus_;
};

// The shell installed in a folder of its own: app/quillomark-dev (a copy of the test build),
// app/binaries/taskling when a sidecar is added, and pages/ with the scenario's test page.
class ShellInstall {
 public:
  explicit ShellInstall(const std::string& scenario);
  void add_sidecar(const std::string& script) const;
  [[nodiscard]] const std::filesystem::path& executable() const { return executable_; }
  [[nodiscard]] std::filesystem::path folder() const { return executable_.parent_path(); }
  [[nodiscard]] const std::filesystem::path& pages() const { return pages_; }
  [[nodiscard]] const std::filesystem::path& root() const { return folder_.path(); }

 private:
  TempFolder folder_;
  std::filesystem::path executable_;
  std::filesystem::path pages_;
};

class ShellRun {
 public:
  ShellRun(const DesktopSession& session, const ShellInstall& install, const std::vector<std::string>& arguments = {},
           const std::map<std::string, std::string>& extra_environment = {});

  // The value of the page's next unread report with this name; fails the test when none comes.
  [[nodiscard]] nlohmann::json report(const std::string& name);
  [[nodiscard]] TestProcess& process() { return process_; }

 private:
  TestProcess process_;
  std::map<std::string, std::size_t> next_line_;  // per report name: where its next one is looked for
};

}  // namespace rookwise_lib::testing
