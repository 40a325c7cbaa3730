#pragma once
// The model reached directly through the Anthropic Messages API with the user's own key.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/llm/model_call.hpp"
#include "qm/browser_agent/agent/chat_model.hpp"

namespace taskling {

inline constexpr std::string_view anthropic_real_address = "https://api.anthropic.com";
inline constexpr std::string_view anthropic_version = "2023-06-01";

class AnthropicLLM final : public qm::browser_agent::ChatModel {
 public:
  // The API's address comes from ANTHROPIC_BASE_URL when set (read here, once per adapter). A stop
  // requested on `stop` ends a call in flight at once.
  explicit AnthropicLLM(std::string api_key, std::string model = std::string(default_model),
                        int max_tokens = default_max_tokens, std::chrono::milliseconds time_limit = model_call_time_limit,
                        std::stop_token stop = {});

  [[nodiscard]] std::string_view provider() const override { return "anthropic"; }
  [[nodiscard]] std::string_view model() const override { return model_; }

 protected:
  qm::net::awaitable<qm::browser_agent::ChatReply> invoke_model(std::vector<qm::browser_agent::ChatMessage> messages,
                                                                const qm::browser_agent::OutputType* output_type) override;

 private:
  std::string api_key_;  // sent in a header only; never logged, never part of an error
  std::string base_url_;
  std::string model_;
  int max_tokens_;
  std::chrono::milliseconds time_limit_;
  std::stop_token stop_;
};

}  // namespace taskling
