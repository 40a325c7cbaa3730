#pragma once
// Translation between the chat-completions dialect the agent backend speaks and the Anthropic
// Messages API: requests one way, replies and failures the other. Pure functions, so every case
// is tested without a socket.

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace localbase::model_proxy {

// A request the proxy cannot translate; the message names the offending member (for example
// "messages[2].content[0]") and what is wrong with it.
class InvalidChatRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The Messages API body for a chat-completions request: system messages become `system`, content
// parts become content blocks (data-URI images base64 blocks), tools and tool choice their
// Anthropic forms, assistant tool calls `tool_use` blocks and tool messages `tool_result` blocks
// of a user turn; consecutive turns of one role are merged, as the Messages API wants them.
[[nodiscard]] nlohmann::json messages_request_from_chat(const nlohmann::json& chat);

// The chat-completions reply for a Messages API reply: text blocks joined into
// choices[0].message.content (null when there is none), `tool_use` blocks as tool_calls, the stop
// reason as finish_reason, token counts as usage. `created` is the Unix time to stamp it with.
// Throws std::runtime_error when `message` is not a Messages API reply.
[[nodiscard]] nlohmann::json chat_reply_from_messages(const nlohmann::json& message, std::int64_t created);

// The chat-completions error body for a failed upstream call, from whatever the upstream answered
// (an Anthropic error object, other JSON, text or nothing).
[[nodiscard]] nlohmann::json chat_error_from_upstream(int status, std::string_view body);

// A chat-completions error body of the proxy's own.
[[nodiscard]] nlohmann::json chat_error(std::string_view message, std::string_view type);

}  // namespace localbase::model_proxy
