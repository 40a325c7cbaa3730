#pragma once
// The application: the context, the command dispatcher, the plug-ins and the platform shell, and
// the glue between them.

#include "app/app_context.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/resource_table.hpp"
#include "platform/shell.hpp"
#include "plugins/plugin.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace rookwise_lib {

class Application final : public PluginHost, private platform::ShellHost {
 public:
  explicit Application(AppContext context);
  ~Application() override;

  // In this order before run(); plug-ins are initialised in registration order.
  void register_plugin(std::unique_ptr<Plugin> plugin);
  void set_invoke_handler(Dispatcher::InvokeHandler handler);
  // Called once, when the main window exists; it must not throw.
  void set_setup_hook(std::function<void()> hook);

  struct Outcome {
    int exit_code = 0;
    bool restart = false;
  };
  // Runs until the application ends. Throws std::runtime_error when the window or the event loop
  // cannot be set up.
  Outcome run(const std::vector<std::string>& arguments);

  // PluginHost
  void emit(std::string event, nlohmann::json payload) override;
  void post(std::function<void()> task) override;
  [[nodiscard]] const AppContext& context() const override { return context_; }
  [[nodiscard]] platform::Shell& shell() override { return *shell_; }
  [[nodiscard]] ResourceTable& resources() override { return resources_; }
  void request_exit(int code) override;
  void request_restart() override;

 private:
  // platform::ShellHost
  void on_started(const std::vector<std::string>& arguments) override;
  void on_window_created() override;
  void on_arguments_from_another_instance(const std::vector<std::string>& arguments) override;
  void on_invoke(std::string_view window_label, Invocation invocation) override;
  void on_external_navigation(const std::string& address) override;
  void on_exit() override;

  AppContext context_;
  Dispatcher dispatcher_;
  ResourceTable resources_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::function<void()> setup_hook_;
  std::unique_ptr<platform::Shell> shell_;
  bool restart_ = false;
};

}  // namespace rookwise_lib
