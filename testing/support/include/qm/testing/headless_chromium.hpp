#pragma once
// A real headless Chromium with a DevTools endpoint on a free port, started for a test and ended
// with it. The browser runs as the test's own child; tests that attach to "the user's browser"
// use it as that browser.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qm/testing/child_process.hpp"
#include "qm/testing/temp_dir.hpp"

namespace qm::testing {

struct ChromiumLaunch {
  // Empty: a fresh folder owned by the browser object. Chromium writes its "DevToolsActivePort"
  // file here.
  std::filesystem::path user_data_dir;
  std::vector<std::string> extra_arguments;
  std::vector<std::string> urls{"about:blank"};
  Environment environment = Environment::current();
};

// The Chromium the tests drive: $QM_TEST_CHROMIUM, else /usr/bin/chromium.
[[nodiscard]] std::string chromium_executable();

// The switches every test browser gets: headless, and no background traffic (the test machine
// has no network, and refused connections only slow the browser down).
[[nodiscard]] std::vector<std::string> quiet_headless_switches();

class HeadlessChromium {
 public:
  // Starts the browser and waits until its DevTools endpoint listens. Throws std::runtime_error
  // with the browser's output when it does not come up.
  explicit HeadlessChromium(ChromiumLaunch launch = {});
  // Ends the browser (and so its helper processes) gracefully, then for sure.
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string base_url() const;  // "http://127.0.0.1:<port>/"
  [[nodiscard]] pid_t pid() const { return process_->pid(); }
  [[nodiscard]] const std::filesystem::path& user_data_dir() const { return user_data_dir_; }
  [[nodiscard]] ChildProcess& process() { return *process_; }

  // SIGKILL, as when the browser crashes or the user's machine kills it; waits until it is gone.
  void kill();

 private:
  std::optional<TempDir> own_folder_;
  std::filesystem::path user_data_dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace qm::testing
