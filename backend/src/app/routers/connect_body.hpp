#pragma once
// The optional body of POST /chrome/connect: {"profile": text or null, "mode": "auto" | "attach" |
// "relaunch"}; other keys are ignored.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/services/chrome_manager.hpp"

namespace taskling {

struct ConnectBody {
  std::optional<std::string> profile;
  ConnectMode mode = ConnectMode::automatic;
};

// What is wrong with a body, in words for the caller.
struct ConnectBodyError {
  std::string description;
};

// No body or a JSON null gives the defaults.
[[nodiscard]] std::variant<ConnectBody, ConnectBodyError> parse_connect_body(std::string_view body);

}  // namespace taskling
