/*
 * Lets the page end or restart the application; both commands answer before they make the request,
 * and an exit without a code uses 0.
 */
#include "plugins/process/process_plugin.hpp"

#include <stdexcept>

namespace rookwise_lib {

void ProcessPlugin::initialize(PluginHost& host, Dispatcher& dispatcher) {
  dispatcher.add_command("plugin:process|exit", [&host](const Invocation& call) {
    const auto code = call.args.value("code", 0);
    call.respond.resolve(nullptr);
    host.request_exit(code);
  });
  dispatcher.add_command("plugin:process|restart", [&host](const Invocation& call) {
    call.respond.resolve(nullptr);
    host.request_restart();
  });
}

}  // namespace rookwise_lib
