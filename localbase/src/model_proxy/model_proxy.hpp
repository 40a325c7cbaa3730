#pragma once
// The model proxy: POST /v1/chat/completions in the chat-completions dialect, answered by the
// Anthropic Messages API. It runs on its own loopback port, apart from the hosted API, and calls
// upstream with localbase's own key: nothing of the caller's request (headers, keys, tokens)
// reaches the upstream except the translated body.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qm/net/server.hpp"

namespace localbase::model_proxy {

struct ModelProxyOptions {
  std::string anthropic_base_url = "https://api.anthropic.com";
  // Looked up at every call, so a key set after start is used without a restart; nothing when
  // none is configured.
  std::function<std::optional<std::string>()> api_key;
  std::chrono::milliseconds timeout{120'000};
};

[[nodiscard]] std::shared_ptr<qm::net::Application> model_proxy_application(ModelProxyOptions options);

// The key of localbase's settings when it has one, else ANTHROPIC_API_KEY as the environment holds
// it at the time of the call.
[[nodiscard]] std::function<std::optional<std::string>()> settings_or_environment_key(std::string setting);

}  // namespace localbase::model_proxy
