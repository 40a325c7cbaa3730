#pragma once
// Routes the page's calls: the access policy first, then the plug-in commands, then the shell's own
// invoke handler; anything left is answered with "not found".

#include "bridge/invocation.hpp"
#include "policy/access_policy.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace rookwise_lib {

class Dispatcher {
 public:
  using Handler = std::function<void(const Invocation&)>;
  // Returns false for a command name it does not handle.
  using InvokeHandler = std::function<bool(const Invocation&)>;

  explicit Dispatcher(const AccessPolicy& policy) : policy_(policy) {}

  // Throws std::logic_error when the command is already registered.
  void add_command(std::string command, Handler handler);
  void set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }

  // An exception escaping a handler rejects the call with its message.
  void dispatch(std::string_view window_label, const Invocation& invocation) const;

 private:
  const AccessPolicy& policy_;
  std::map<std::string, Handler, std::less<>> commands_;
  InvokeHandler invoke_handler_;
};

}  // namespace rookwise_lib
