/*
 * Keeps the sender and the answered flag in one State shared by all copies of a Responder, so the
 * last copy released can reject a call nobody answered.
 */
#include "bridge/invocation.hpp"

#include <atomic>

namespace rookwise_lib {

struct Responder::State {
  std::string command;
  Sender sender;
  std::atomic<bool> answered{false};

  void answer(Answer answer) {
    // The atomic exchange returns false to one caller only, even when threads race.
    if (!answered.exchange(true)) sender(std::move(answer));
  }
  ~State() {
    if (!answered.load()) {
      sender(Answer{false, "Command " + command + " ended without an answer"});
    }
  }
};

Responder::Responder(std::string command, Sender sender) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->sender = std::move(sender);
}

void Responder::resolve(nlohmann::json value) const {
  if (state_) state_->answer(Answer{true, std::move(value)});
}

void Responder::reject(std::string error) const {
  if (state_) state_->answer(Answer{false, std::move(error)});
}

}  // namespace rookwise_lib
