#pragma once
// A plug-in adds commands to the bridge, scripts to every page, and clean-up at exit.

#include "bridge/dispatcher.hpp"
#include "bridge/resource_table.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rookwise_lib {

struct AppContext;
namespace platform {
class Shell;
}

// What the application offers its plug-ins.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // Both may be called from any thread; posted tasks run on the main thread in the order posted.
  virtual void emit(std::string event, nlohmann::json payload) = 0;
  virtual void post(std::function<void()> task) = 0;

  [[nodiscard]] virtual const AppContext& context() const = 0;
  // The window and its web view; main thread only.
  [[nodiscard]] virtual platform::Shell& shell() = 0;
  // Main thread only.
  [[nodiscard]] virtual ResourceTable& resources() = 0;
  virtual void request_exit(int code) = 0;
  virtual void request_restart() = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Called once, in registration order, before the event loop starts.
  virtual void initialize(PluginHost& host, Dispatcher& dispatcher) = 0;
  // Scripts injected into every page after the bridge, in registration order.
  [[nodiscard]] virtual std::vector<std::string> page_scripts() const { return {}; }
  // The first instance starts with these arguments (program name excluded), before its window exists.
  virtual void on_start_arguments(const std::vector<std::string>& /*arguments*/) {}
  // A later start of the application handed its arguments (program name excluded) to this instance.
  virtual void on_arguments_from_another_instance(const std::vector<std::string>& /*arguments*/) {}
  // Called on the main thread once the event loop has ended, before the process exits or restarts.
  virtual void on_exit() {}
};

}  // namespace rookwise_lib
