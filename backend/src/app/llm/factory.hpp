#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qm/browser_agent/agent/chat_model.hpp"

namespace taskling {

// The hosted proxy when a proxy URL is configured, otherwise the Anthropic API with the key in
// ANTHROPIC_API_KEY (read now). Throws TaskError when there is neither.
[[nodiscard]] std::unique_ptr<qm::browser_agent::ChatModel> build_llm(const std::optional<std::string>& proxy_url);

}  // namespace taskling
