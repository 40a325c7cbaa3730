/*
 * Chooses the model adapter for a run. The proxy comes first, so a configured proxy URL wins even
 * when an API key is present; both adapters get the same default model, token limit and time
 * limit.
 */
#include "app/llm/factory.hpp"

#include "app/llm/anthropic_llm.hpp"
#include "app/llm/environment.hpp"
#include "app/llm/proxied_llm.hpp"
#include "app/services/task_error.hpp"

namespace taskling {

std::unique_ptr<qm::browser_agent::ChatModel> build_llm(const std::optional<std::string>& proxy_url,
                                                        std::stop_token stop) {
  // An empty URL counts as no proxy, matching Config::has_llm_access.
  if (proxy_url && !proxy_url->empty()) {
    return std::make_unique<ProxiedLLM>(*proxy_url, std::string(default_model), default_max_tokens,
                                        model_call_time_limit, std::move(stop));
  }
  // An empty key counts as missing too, so it ends in the TaskError here and not in a refused
  // request later.
  std::optional<std::string> api_key = environment_value("ANTHROPIC_API_KEY");
  if (!api_key) {
    throw TaskError("No LLM access configured. Set RAILWAY_PROXY_URL or ANTHROPIC_API_KEY in your .env file.");
  }
  return std::make_unique<AnthropicLLM>(std::move(*api_key), std::string(default_model), default_max_tokens,
                                        model_call_time_limit, std::move(stop));
}

}  // namespace taskling
