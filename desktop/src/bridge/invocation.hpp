#pragma once
// One call of the page's bridge: a command name, its JSON arguments and the one-shot answer.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace rookwise_lib {

// The answer of a call. Exactly one of resolve or reject takes effect; later calls are ignored. A
// call dropped unanswered is rejected, so the page's promise never stays pending. Safe to answer
// from any thread: the sender it wraps takes care of reaching the page's thread.
class Responder {
 public:
  struct Answer {
    bool ok = true;
    nlohmann::json value;  // the result, or the error text when !ok
  };
  using Sender = std::function<void(Answer)>;

  Responder() = default;
  Responder(std::string command, Sender sender);

  void resolve(nlohmann::json value) const;
  void reject(std::string error) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  nlohmann::json args;  // always an object
  Responder respond;
};

}  // namespace rookwise_lib
