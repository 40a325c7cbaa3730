#pragma once
// Key names as a person writes them ("Enter", "Control+A", "Shift+Tab", "Escape Escape") turned
// into the key events the browser needs: key, code, virtual key code, text and modifiers.

#include <string>
#include <string_view>
#include <vector>

namespace qm::browser_agent {

struct KeyPress {
  std::string key;   // DOM key value: "Enter", "a", "A"
  std::string code;  // DOM code: "Enter", "KeyA"
  int key_code = 0;  // Windows virtual key code
  std::string text;  // what the key types; empty for non-printing keys and shortcuts
  int modifiers = 0;  // DevTools bit mask: Alt 1, Control 2, Meta 4, Shift 8
};

// One press per blank-separated combination; a combination is modifiers and a key joined by '+'.
// Throws std::invalid_argument naming a key it does not know.
[[nodiscard]] std::vector<KeyPress> parse_keys(std::string_view keys);

}  // namespace qm::browser_agent
