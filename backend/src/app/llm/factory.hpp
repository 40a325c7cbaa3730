#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "qm/browser_agent/agent/chat_model.hpp"

namespace taskling {

// The hosted proxy when a proxy URL is configured, otherwise the Anthropic API with the key in
// ANTHROPIC_API_KEY (read now). Throws TaskError when there is neither. A stop requested on `stop`
// ends the adapter's call in flight at once.
[[nodiscard]] std::unique_ptr<qm::browser_agent::ChatModel> build_llm(const std::optional<std::string>& proxy_url,
                                                                    std::stop_token stop = {});

}  // namespace taskling
