#pragma once
// The model reached through the hosted proxy, which speaks the OpenAI-style chat-completions
// format. The proxy holds the credentials: nothing secret is ever sent to it.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/llm/model_call.hpp"
#include "qm/browser_agent/agent/chat_model.hpp"

namespace taskling {

class ProxiedLLM final : public qm::browser_agent::ChatModel {
 public:
  // A stop requested on `stop` ends a call in flight at once.
  explicit ProxiedLLM(std::string proxy_url, std::string model = std::string(default_model),
                      int max_tokens = default_max_tokens, std::chrono::milliseconds time_limit = model_call_time_limit,
                      std::stop_token stop = {});

  [[nodiscard]] std::string_view provider() const override { return "anthropic-proxy"; }
  [[nodiscard]] std::string_view model() const override { return model_; }

 protected:
  qm::net::awaitable<qm::browser_agent::ChatReply> invoke_model(std::vector<qm::browser_agent::ChatMessage> messages,
                                                                const qm::browser_agent::OutputType* output_type) override;

 private:
  std::string proxy_url_;
  std::string model_;
  int max_tokens_;
  std::chrono::milliseconds time_limit_;
  std::stop_token stop_;
};

// The JSON object in a model's reply that may wrap it in a fenced block or in prose: the first
// balanced {...}, with braces inside strings ignored. Without "{" the (trimmed) text comes back
// unchanged; an object never closed comes back whole, for the parser to reject.
[[nodiscard]] std::string _extract_json(std::string_view reply);

}  // namespace taskling
