/*
 * Translates between the agent's chat types and the Messages API. A call splits the conversation
 * into one system text and a list of user and assistant messages, appends the schema instruction
 * when structured output is wanted, posts the body through post_model_request, and reads text,
 * token usage and stop reason from the answer. Optional parts of the answer may be absent or oddly
 * typed without failing the call; transport failures and bad statuses arrive as exceptions from
 * the shared request function and pass through.
 */
#include "app/llm/anthropic_llm.hpp"

#include "app/llm/environment.hpp"

namespace taskling {

namespace agent = qm::browser_agent;
using nlohmann::ordered_json;

namespace {

// An image given as a base64 data URI travels as an image block; the API fetches no web
// addresses for us, so any other image reaches the model as a mention in the text.
ordered_json format_part(const agent::ContentPart& part) {
  if (const auto* text = std::get_if<agent::TextPart>(&part)) return {{"type", "text"}, {"text", text->text}};
  const std::string& url = std::get<agent::ImagePart>(part).url;
  constexpr std::string_view data_prefix = "data:";
  constexpr std::string_view base64_marker = ";base64,";
  // Traced for "data:image/png;base64,AAAA": the marker is found at 14, so the media type is the 9
  // characters from 5, "image/png", and the data starts at 14 + 8 = 22.
  if (const std::size_t marker = url.find(base64_marker); url.starts_with(data_prefix) && marker != std::string::npos) {
    return {{"type", "image"},
            {"source",
             {{"type", "base64"},
              {"media_type", url.substr(data_prefix.size(), marker - data_prefix.size())},
              {"data", url.substr(marker + base64_marker.size())}}}};
  }
  return {{"type", "text"}, {"text", "[image: " + url + "]"}};
}

// The system text is kept apart because the request carries it in a field of its own, not among
// the messages.
struct FormattedConversation {
  std::string system;
  ordered_json messages = ordered_json::array();
};

// Keeps the order of user and assistant messages; system messages leave no entry in the list.
FormattedConversation format_messages(const std::vector<agent::ChatMessage>& messages) {
  FormattedConversation conversation;
  for (const agent::ChatMessage& message : messages) {
    if (const auto* system = std::get_if<agent::SystemMessage>(&message)) {
      conversation.system = system->content;  // the API takes one system text: the last one wins
    } else if (const auto* assistant = std::get_if<agent::AssistantMessage>(&message)) {
      conversation.messages.push_back({{"role", "assistant"}, {"content", assistant->content}});
    } else {
      const auto& user = std::get<agent::UserMessage>(message);
      // Plain text is sent as a string; only content made of parts becomes an array of blocks.
      if (const auto* text = std::get_if<std::string>(&user.content)) {
        conversation.messages.push_back({{"role", "user"}, {"content", *text}});
        continue;
      }
      ordered_json parts = ordered_json::array();
      for (const agent::ContentPart& part : std::get<std::vector<agent::ContentPart>>(user.content)) {
        parts.push_back(format_part(part));
      }
      conversation.messages.push_back({{"role", "user"}, {"content", std::move(parts)}});
    }
  }
  return conversation;
}

// Joins all text blocks without a separator and skips blocks of other types. An answer without a
// content array gives an empty string.
std::string reply_text(const ordered_json& answer) {
  std::string text;
  const auto content = answer.find("content");
  if (content == answer.end() || !content->is_array()) return text;
  for (const ordered_json& block : *content) {
    // The default is a JSON value rather than a string, so a "type" that is not a string just
    // compares unequal instead of throwing.
    if (!block.is_object() || block.value("type", ordered_json()) != "text") continue;
    if (const auto part = block.find("text"); part != block.end() && part->is_string()) text += part->get<std::string>();
  }
  return text;
}

}  // namespace

AnthropicLLM::AnthropicLLM(std::string api_key, std::string model, int max_tokens, std::chrono::milliseconds time_limit,
                           std::stop_token stop)
    : api_key_(std::move(api_key)),
      base_url_(service_address("ANTHROPIC_BASE_URL", anthropic_real_address)),
      model_(std::move(model)),
      max_tokens_(max_tokens),
      time_limit_(time_limit),
      stop_(std::move(stop)) {}

qm::net::awaitable<agent::ChatReply> AnthropicLLM::invoke_model(std::vector<agent::ChatMessage> messages,
                                                                const agent::OutputType* output_type) {
  FormattedConversation conversation = format_messages(messages);
  // Appended after the conversation's own system text, so the format demand comes last; without a
  // system message it is the whole system text.
  if (output_type != nullptr) conversation.system += schema_instruction(*output_type);

  ordered_json body = {{"model", model_}, {"messages", std::move(conversation.messages)}, {"max_tokens", max_tokens_}};
  // Left out when empty instead of being sent as an empty string. Only the messages were moved
  // from the conversation above, so the system text is still intact.
  if (!conversation.system.empty()) body["system"] = conversation.system;
  qm::net::Headers headers{{"x-api-key", api_key_}, {"anthropic-version", std::string(anthropic_version)}};
  const ordered_json answer =
      co_await post_model_request("The Anthropic API", base_url_ + "/v1/messages", std::move(headers), body,
                                  time_limit_, stop_);

  agent::ChatReply reply{.text = reply_text(answer)};
  // Usage stays unset when the answer reports none, which keeps "not reported" apart from a count
  // of zero.
  if (const auto usage = answer.find("usage"); usage != answer.end() && usage->is_object() && !usage->empty()) {
    const std::int64_t input = token_count(*usage, "input_tokens");
    const std::int64_t output = token_count(*usage, "output_tokens");
    // The total is added up here: 1200 input and 300 output tokens give 1500. A missing count
    // enters as 0.
    reply.usage = agent::Usage{.prompt_tokens = input, .completion_tokens = output, .total_tokens = input + output};
  }
  if (const auto stop = answer.find("stop_reason"); stop != answer.end() && stop->is_string()) {
    reply.stop_reason = stop->get<std::string>();
  }
  // The API follows the instruction closely enough that the reply itself must be the JSON.
  if (output_type != nullptr) reply.value = output_type->parse(reply.text);
  co_return reply;
}

}  // namespace taskling
