#pragma once
// The wire form between the injected bridge script (bridge.js) and native code; see README.md.

#include "bridge/invocation.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace rookwise_lib {

struct BridgeMessage {
  enum class Kind { ready, invoke };
  Kind kind = Kind::invoke;
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};

// Parses a message of the page. Throws std::runtime_error saying what is wrong, including a key
// that is not this process's (a message from anything but the injected bridge).
[[nodiscard]] BridgeMessage parse_bridge_message(std::string_view text, std::string_view invoke_key);

// The reply that settles the page's promise: {"ok":true,"value":…} or {"ok":false,"error":…}.
[[nodiscard]] std::string reply_text(const Responder::Answer& answer);

// The script that hands one event to the page's listeners.
[[nodiscard]] std::string event_script(std::string_view event, const nlohmann::json& payload);

// Serialises JSON for the page; text that is not UTF-8 (a child's raw output) is repaired.
[[nodiscard]] std::string to_page_json(const nlohmann::json& value);

}  // namespace rookwise_lib
