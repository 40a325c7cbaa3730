#pragma once
// The chat-model interface the agent talks to and every model adapter implements: a conversation
// in, a reply out, optionally read into a structured output type that is described to the model
// as JSON Schema.

#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "qm/net/asio.hpp"

namespace qm::browser_agent {

struct TextPart {
  std::string text;
};

// An image for the model: a web address or a data URI ("data:image/png;base64,...").
struct ImagePart {
  std::string url;
  std::string detail = "auto";
};

using ContentPart = std::variant<TextPart, ImagePart>;

struct SystemMessage {
  std::string content;
};

struct UserMessage {
  std::variant<std::string, std::vector<ContentPart>> content;
};

struct AssistantMessage {
  std::string content;
};

using ChatMessage = std::variant<SystemMessage, UserMessage, AssistantMessage>;

struct Usage {
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
};

// The reply does not fit the output type: not JSON at all, or JSON of another shape. The message
// says where it failed.
class OutputMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A structured output type as the adapters see it: the JSON Schema that tells the model what to
// write, and a reader that turns the parsed JSON into a value of the type (throwing
// OutputMismatch when it does not fit). Built at run time, so a schema may depend on data, such as
// an action union made from a tool registry.
class OutputType {
 public:
  using Reader = std::function<std::any(const nlohmann::ordered_json&)>;

  OutputType(nlohmann::ordered_json schema, Reader reader);

  [[nodiscard]] const nlohmann::ordered_json& schema() const { return schema_; }

  // Parses JSON text and reads it into the type. Throws OutputMismatch.
  [[nodiscard]] std::any parse(std::string_view json_text) const;

 private:
  nlohmann::ordered_json schema_;
  Reader reader_;
};

// A record type that describes itself and reads itself from JSON, throwing OutputMismatch when
// the JSON does not fit.
template <class T>
concept StructuredOutput = std::copy_constructible<T> && requires(const nlohmann::ordered_json& json) {
  { T::json_schema() } -> std::convertible_to<nlohmann::ordered_json>;
  { T::from_json(json) } -> std::same_as<T>;
};

template <StructuredOutput T>
[[nodiscard]] const OutputType& output_type_of() {
  static const OutputType type(T::json_schema(),
                               [](const nlohmann::ordered_json& json) { return std::any(T::from_json(json)); });
  return type;
}

struct ChatReply {
  std::string text;  // the reply text as the model wrote it
  std::any value;    // with an output type: the value read from the reply, of that type
  std::optional<Usage> usage;
  std::optional<std::string> stop_reason;
};

template <class T>
struct StructuredReply {
  T value;
  std::optional<Usage> usage;
  std::optional<std::string> stop_reason;
};

class ChatModel {
 public:
  virtual ~ChatModel() = default;

  [[nodiscard]] virtual std::string_view provider() const = 0;
  [[nodiscard]] virtual std::string_view model() const = 0;
  [[nodiscard]] std::string_view name() const { return model(); }
  [[nodiscard]] std::string_view model_name() const { return model(); }

  // Sends the conversation and waits for the reply without blocking the loop. With an output type
  // (which must outlive the call) the reply's value holds the structured result. Throws on a
  // failed connection, the time limit, an answer outside 2xx or of the wrong form, and
  // OutputMismatch; nothing is retried.
  [[nodiscard]] net::awaitable<ChatReply> invoke(std::vector<ChatMessage> messages,
                                                 const OutputType* output_type = nullptr) {
    return invoke_model(std::move(messages), output_type);
  }

  template <StructuredOutput T>
  [[nodiscard]] net::awaitable<StructuredReply<T>> invoke_structured(std::vector<ChatMessage> messages) {
    ChatReply reply = co_await invoke_model(std::move(messages), &output_type_of<T>());
    co_return StructuredReply<T>{std::any_cast<T>(std::move(reply.value)), reply.usage, std::move(reply.stop_reason)};
  }

 protected:
  virtual net::awaitable<ChatReply> invoke_model(std::vector<ChatMessage> messages, const OutputType* output_type) = 0;
};

}  // namespace qm::browser_agent
