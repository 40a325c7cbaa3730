/*
 * Sends a chat history to an OpenAI-style chat-completions endpoint and turns the answer into an
 * agent::ChatReply. invoke_model builds the body through format_messages, awaits
 * post_model_request, then copies text, stop reason and usage out of the answer. When an output
 * type is given, its schema travels in the system message and _extract_json cuts the JSON out of
 * the reply before it is parsed. An answer without a usable first choice throws, while an absent
 * text, stop reason or usage stays at its default.
 */
#include "app/llm/proxied_llm.hpp"

#include <re2/re2.h>

#include "app/llm/text.hpp"

namespace taskling {

namespace agent = qm::browser_agent;
using nlohmann::ordered_json;

namespace {

ordered_json format_part(const agent::ContentPart& part) {
  if (const auto* text = std::get_if<agent::TextPart>(&part)) return {{"type", "text"}, {"text", text->text}};
  // What is not text must be an image: std::get throws std::bad_variant_access if ContentPart ever
  // holds another kind.
  const auto& image = std::get<agent::ImagePart>(part);
  return {{"type", "image_url"}, {"image_url", {{"url", image.url}, {"detail", image.detail}}}};
}

ordered_json format_message(const agent::ChatMessage& message) {
  if (const auto* system = std::get_if<agent::SystemMessage>(&message)) {
    return {{"role", "system"}, {"content", system->content}};
  }
  if (const auto* assistant = std::get_if<agent::AssistantMessage>(&message)) {
    return {{"role", "assistant"}, {"content", assistant->content}};
  }
  const auto& user = std::get<agent::UserMessage>(message);
  if (const auto* text = std::get_if<std::string>(&user.content)) return {{"role", "user"}, {"content", *text}};
  ordered_json parts = ordered_json::array();
  for (const agent::ContentPart& part : std::get<std::vector<agent::ContentPart>>(user.content)) {
    parts.push_back(format_part(part));
  }
  return {{"role", "user"}, {"content", std::move(parts)}};
}

ordered_json format_messages(const std::vector<agent::ChatMessage>& messages, const agent::OutputType* output_type) {
  ordered_json formatted = ordered_json::array();
  for (const agent::ChatMessage& message : messages) formatted.push_back(format_message(message));
  if (output_type != nullptr) {
    const std::string instruction = schema_instruction(*output_type);
    // The emptiness test must come first: indexing an empty ordered_json array at 0 adds a null
    // element, which would then be sent. A leading system message keeps its text and gets the
    // instruction appended; a system message further back is not looked at, so a new one goes in
    // front.
    if (!formatted.empty() && formatted[0]["role"] == "system") {
      formatted[0]["content"] = formatted[0]["content"].get<std::string>() + instruction;
    } else {
      formatted.insert(formatted.begin(), ordered_json{{"role", "system"}, {"content", instruction}});
    }
  }
  return formatted;
}

// Three backticks, an optional "json", optional blanks and line feed, then the shortest inside up
// to an optional line feed, blanks and the closing backticks.
const RE2& fenced_block_pattern() {
  static const RE2 pattern(R"re((?s)```(?:json)?\s*\n?(.*?)\n?\s*```)re", [] {
    // Latin-1: every byte is a character, so a reply that is not valid UTF-8 still matches.
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return options;
  }());
  return pattern;
}

}  // namespace

std::string _extract_json(std::string_view reply) {
  std::string_view text = trim_white_space(reply);
  re2::StringPiece fenced;
  // The match points into reply, as does each trimmed view, so no text is copied until the return.
  if (RE2::PartialMatch(text, fenced_block_pattern(), &fenced)) {
    text = trim_white_space(std::string_view(fenced.data(), fenced.size()));
  }

  const std::size_t start = text.find('{');
  if (start == std::string_view::npos) return std::string(text);
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    // The escape test comes first so that a backslash pair is used up and an escaped quote does
    // not end the string. The depth falls only for a brace outside a string: in {"a":"}"} the
    // brace at index 6 is skipped, the one at 8 brings the depth from 1 to 0, and 9 characters are
    // returned.
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      in_string = !in_string;
    } else if (!in_string && c == '{') {
      ++depth;
    } else if (!in_string && c == '}' && --depth == 0) {
      return std::string(text.substr(start, i - start + 1));
    }
  }
  return std::string(text);
}

// Trailing slashes are dropped because the request path appended later starts with one.
ProxiedLLM::ProxiedLLM(std::string proxy_url, std::string model, int max_tokens, std::chrono::milliseconds time_limit,
                       std::stop_token stop)
    : proxy_url_(std::move(proxy_url)),
      model_(std::move(model)),
      max_tokens_(max_tokens),
      time_limit_(time_limit),
      stop_(std::move(stop)) {
  while (proxy_url_.ends_with('/')) proxy_url_.pop_back();
}

qm::net::awaitable<agent::ChatReply> ProxiedLLM::invoke_model(std::vector<agent::ChatMessage> messages,
                                                              const agent::OutputType* output_type) {
  // A local of the coroutine, so it outlives the awaited call below, which takes it by reference.
  const ordered_json body = {
      {"model", model_}, {"messages", format_messages(messages, output_type)}, {"max_tokens", max_tokens_}};
  qm::net::Headers no_credentials;  // the proxy holds the keys; nothing of ours goes to it
  const ordered_json answer = co_await post_model_request("The model proxy", proxy_url_ + "/v1/chat/completions",
                                                          std::move(no_credentials), body, time_limit_, stop_);

  const auto choices = answer.find("choices");
  // Each test guards the next: reading element 0 of an empty const array is undefined behaviour.
  if (choices == answer.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) {
    throw std::runtime_error("The model proxy's answer has no choices");
  }
  const ordered_json& choice = (*choices)[0];
  agent::ChatReply reply;
  if (const auto message = choice.find("message"); message != choice.end() && message->is_object()) {
    if (const auto content = message->find("content"); content != message->end() && content->is_string()) {
      reply.text = content->get<std::string>();
    }
  }
  if (const auto finish = choice.find("finish_reason"); finish != choice.end() && finish->is_string()) {
    reply.stop_reason = finish->get<std::string>();
  }
  if (const auto usage = answer.find("usage"); usage != answer.end() && usage->is_object() && !usage->empty()) {
    reply.usage = agent::Usage{.prompt_tokens = token_count(*usage, "prompt_tokens"),
                               .completion_tokens = token_count(*usage, "completion_tokens"),
                               .total_tokens = token_count(*usage, "total_tokens")};
  }
  // reply.text keeps the whole reply; only the parser is given the cut-out object.
  if (output_type != nullptr) reply.value = output_type->parse(_extract_json(reply.text));
  co_return reply;
}

}  // namespace taskling
