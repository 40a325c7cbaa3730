#pragma once
// Reading the browser's JSON answers, where a missing or odd member means "nothing known".

#include <string>

#include "qm/browser_agent/cdp/events.hpp"

namespace qm::browser_agent {

// The member's text; empty when it is missing or not a string.
[[nodiscard]] inline std::string text_member(const cdp::Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace qm::browser_agent
