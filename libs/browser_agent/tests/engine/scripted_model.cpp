/*
 * Stands in for the model by flattening the user messages of a call into one text, recording it,
 * and handing it to the reply function at the front of the queue. That function can call index_in
 * to find an element's index in the text and step_reply to wrap its actions in the answer format,
 * so a script is not tied to fixed indices.
 */
#include "scripted_model.hpp"

#include <sstream>
#include <stdexcept>

namespace qm::browser_agent::testing {

net::awaitable<ChatReply> ScriptedModel::invoke_model(std::vector<ChatMessage> messages, const OutputType* output_type) {
  std::string text;
  bool image = false;
  for (const auto& message : messages) {
    if (const auto* system = std::get_if<SystemMessage>(&message)) system_prompts.push_back(system->content);
    const auto* user = std::get_if<UserMessage>(&message);
    if (user == nullptr) continue;
    if (const auto* plain = std::get_if<std::string>(&user->content)) {
      text += *plain;
      continue;
    }
    for (const auto& part : std::get<std::vector<ContentPart>>(user->content)) {
      if (const auto* t = std::get_if<TextPart>(&part)) text += t->text;
      if (std::holds_alternative<ImagePart>(part)) image = true;
    }
  }
  state_texts.push_back(text);
  had_image.push_back(image);
  // The call is recorded before this check, so a call beyond the end of the script still shows in
  // state_texts and had_image.
  if (replies_.empty()) throw std::runtime_error("the scripted model has no reply left");
  const std::string reply = replies_.front()(text);
  replies_.pop_front();
  ChatReply answer{.text = reply};
  // Like a real adapter: the structured output is parsed from the reply text.
  if (output_type != nullptr) answer.value = output_type->parse(reply);
  co_return answer;
}

int index_in(const std::string& state_text, const std::string& text) {
  std::istringstream lines(state_text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto open = line.find('[');
    const auto close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || line.find(text) == std::string::npos) continue;
    // Brackets may hold words, as in "[top of the page]"; stoi then throws and the search moves
    // on. "[1]<button>Go" gives 1.
    try {
      return std::stoi(line.substr(open + 1, close - open - 1));
    } catch (const std::exception&) {
    }
  }
  return -1;
}

std::string step_reply(const std::string& actions, const std::string& goal) {
  return R"({"thinking": "t", "evaluation_previous_goal": "ok", "memory": "m", "next_goal": ")" + goal +
         R"(", "action": )" + actions + "}";
}

}  // namespace qm::browser_agent::testing
