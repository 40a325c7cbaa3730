/*
 * Settles a call through its own responder: a refusal, an escaping exception or an unclaimed name
 * each end in a rejection.
 */
#include "bridge/dispatcher.hpp"

#include <stdexcept>

namespace rookwise_lib {

void Dispatcher::add_command(std::string command, Handler handler) {
  if (commands_.contains(command)) throw std::logic_error("command " + command + " is registered twice");
  commands_.emplace(std::move(command), std::move(handler));
}

void Dispatcher::dispatch(std::string_view window_label, const Invocation& invocation) const {
  // Asked before any lookup, so a refused call reaches no handler.
  if (auto refusal = policy_.refusal(window_label, invocation.command)) {
    invocation.respond.reject(*refusal);
    return;
  }
  try {
    if (auto found = commands_.find(invocation.command); found != commands_.end()) {
      found->second(invocation);
      return;
    }
    // An unset handler tests false here; calling it would throw std::bad_function_call.
    if (invoke_handler_ && invoke_handler_(invocation)) return;
  } catch (const std::exception& error) {
    invocation.respond.reject(error.what());
    return;
  }
  invocation.respond.reject("Command " + invocation.command + " not found");
}

}  // namespace rookwise_lib
