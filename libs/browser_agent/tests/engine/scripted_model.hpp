#pragma once
// A stand-in for the model service: answers each call with the next scripted reply and keeps what
// it was sent. A reply is a function of the state text it receives, so a script can pick indices
// the way the model would: by reading the page state.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "qm/browser_agent/agent/chat_model.hpp"

namespace qm::browser_agent::testing {

class ScriptedModel : public ChatModel {
 public:
  using Reply = std::function<std::string(const std::string& state_text)>;

  void then(Reply reply) { replies_.push_back(std::move(reply)); }
  void then(std::string fixed) {
    replies_.push_back([fixed = std::move(fixed)](const std::string&) { return fixed; });
  }

  [[nodiscard]] std::string_view provider() const override { return "scripted"; }
  [[nodiscard]] std::string_view model() const override { return "scripted-model"; }

  // The text part of the user message of every call, in order.
  std::vector<std::string> state_texts;
  // Whether each call carried an image.
  std::vector<bool> had_image;
  std::vector<std::string> system_prompts;

 protected:
  net::awaitable<ChatReply> invoke_model(std::vector<ChatMessage> messages, const OutputType* output_type) override;

 private:
  std::deque<Reply> replies_;
};

// The index of the first element line containing the text, or -1.
[[nodiscard]] int index_in(const std::string& state_text, const std::string& text);

// A reply of the agent's output format with the given actions (a JSON array text).
[[nodiscard]] std::string step_reply(const std::string& actions, const std::string& goal = "next");

}  // namespace qm::browser_agent::testing
