#pragma once
// Child processes for the page: spawn with an event stream, execute to completion, write to a
// child's standard input, kill, and open addresses with the system's default handler. Only the
// shipped sidecar may be started; every child still running at exit is killed.

#include "plugins/plugin.hpp"
#include "plugins/shell/child_process.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace rookwise_lib {

class ShellPlugin final : public Plugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "shell"; }
  void initialize(PluginHost& host, Dispatcher& dispatcher) override;
  [[nodiscard]] std::vector<std::string> page_scripts() const override;
  void on_exit() override;

 private:
  // Checks the program against the policy and resolves it beside the executable.
  [[nodiscard]] ChildSpec child_spec(const nlohmann::json& args) const;
  void spawn(const Invocation& invocation);
  void execute(const Invocation& invocation);
  void write_stdin(const Invocation& invocation);
  void kill(const Invocation& invocation);
  void open(const Invocation& invocation);
  void adopt(std::unique_ptr<ChildProcess> child);
  void forget(pid_t pid);

  PluginHost* host_ = nullptr;
  std::mutex children_mutex_;
  std::map<pid_t, std::unique_ptr<ChildProcess>> children_;
};

}  // namespace rookwise_lib
