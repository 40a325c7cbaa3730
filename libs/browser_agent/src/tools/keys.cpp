/*
 * Parses text such as "Control+A Enter" into key presses that a caller can send one after another.
 * parse_keys splits the text at spaces, collects the modifiers of each combination into a bit mask
 * and passes what is left to key_of. That tries aliases, then the named keys, then single
 * characters. Bad input throws std::invalid_argument, so a caller gets a complete list or none.
 */
#include "qm/browser_agent/tools/keys.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace qm::browser_agent {

namespace {

// The text is what the key types into a field; it is empty for keys that are sent without a
// character.
struct NamedKey {
  std::string_view name;
  std::string_view code;
  int key_code;
  std::string_view text;
};

// The array size must match the number of entries: a larger one would add a row with an empty
// name. The numbers are Windows virtual key codes.
constexpr std::array<NamedKey, 22> named_keys = {{
    {"Enter", "Enter", 13, "\r"},      {"Tab", "Tab", 9, ""},          {"Backspace", "Backspace", 8, ""},
    {"Delete", "Delete", 46, ""},      {"Escape", "Escape", 27, ""},   {"ArrowUp", "ArrowUp", 38, ""},
    {"ArrowDown", "ArrowDown", 40, ""}, {"ArrowLeft", "ArrowLeft", 37, ""}, {"ArrowRight", "ArrowRight", 39, ""},
    {"Home", "Home", 36, ""},          {"End", "End", 35, ""},         {"PageUp", "PageUp", 33, ""},
    {"PageDown", "PageDown", 34, ""},  {"Space", "Space", 32, " "},    {"Insert", "Insert", 45, ""},
    {"F1", "F1", 112, ""},             {"F2", "F2", 113, ""},          {"F3", "F3", 114, ""},
    {"F4", "F4", 115, ""},             {"F5", "F5", 116, ""},          {"F11", "F11", 122, ""},
    {"F12", "F12", 123, ""},
}};

struct Alias {
  std::string_view alias;
  std::string_view name;
};
// Each target must be spelled as in named_keys, because key_of looks it up there next.
constexpr std::array<Alias, 9> aliases = {{{"Return", "Enter"}, {"Esc", "Escape"}, {"Del", "Delete"},
                                           {"Up", "ArrowUp"}, {"Down", "ArrowDown"}, {"Left", "ArrowLeft"},
                                           {"Right", "ArrowRight"}, {" ", "Space"}, {"Spacebar", "Space"}}};

// The casts matter: std::tolower is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns the bit that the protocol's "modifiers" field uses, or 0 for a name that is no modifier;
// parse_keys relies on that 0. The bits combine by OR, so Control with Shift is 2 | 8 = 10.
int modifier_bit(std::string_view name) {
  if (iequals(name, "Alt") || iequals(name, "Option")) return 1;
  if (iequals(name, "Control") || iequals(name, "Ctrl")) return 2;
  if (iequals(name, "Meta") || iequals(name, "Cmd") || iequals(name, "Command")) return 4;
  if (iequals(name, "Shift")) return 8;
  return 0;
}

KeyPress key_of(std::string_view name, int modifiers) {
  for (const auto& [alias, real] : aliases) {
    // The loop may run on after a match, since no target is itself an alias.
    if (iequals(name, alias)) name = real;
  }
  for (const auto& key : named_keys) {
    if (iequals(name, key.name)) {
      // Clearing bit 8 ignores Shift, so Shift+Enter still carries "\r", while Control+Enter
      // carries no text and acts as a shortcut.
      const bool plain = (modifiers & ~8) == 0;
      return {std::string(key.name == "Space" ? " " : key.name), std::string(key.code), key.key_code,
              plain ? std::string(key.text) : std::string(), modifiers};
    }
  }
  // The size counts bytes, so a character that takes several bytes in UTF-8 ends at the throw
  // below.
  if (name.size() == 1) {
    const char c = name[0];
    const bool shift = (modifiers & 8) != 0;
    const bool shortcut = (modifiers & (1 | 2 | 4)) != 0;
    if (std::isalpha(static_cast<unsigned char>(c))) {
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // "Control+A" means the A key, not a capital letter: with a modifier the key is lower case
      // unless Shift is held too.
      const char typed = shortcut ? (shift ? upper : lower) : (shift ? upper : c);
      // "a" gives key "a", code "KeyA", key code 65 and text "a". Control+A gives the same key and
      // codes but no text, so nothing is typed.
      return {std::string(1, typed), std::string("Key") + upper, upper, shortcut ? "" : std::string(1, typed),
              modifiers};
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      // The character value of a digit equals its virtual key code: "7" gives "Digit7" and 55.
      return {std::string(1, c), std::string("Digit") + c, c, shortcut ? "" : std::string(1, c), modifiers};
    }
    if (std::isprint(static_cast<unsigned char>(c))) {
      // Other printable characters get no physical key; without a shortcut modifier, the text
      // alone carries the character.
      return {std::string(1, c), "", 0, shortcut ? "" : std::string(1, c), modifiers};
    }
  }
  throw std::invalid_argument("unknown key \"" + std::string(name) +
                              "\"; use names such as Enter, Tab, Escape, ArrowDown, Control+A or single characters");
}

}  // namespace

std::vector<KeyPress> parse_keys(std::string_view keys) {
  std::vector<KeyPress> presses;
  std::size_t start = 0;
  while (start < keys.size()) {
    while (start < keys.size() && keys[start] == ' ') ++start;
    // Trailing spaces leave an empty combination here, which is skipped and ends the loop.
    std::size_t end = keys.find(' ', start);
    if (end == std::string_view::npos) end = keys.size();
    const std::string_view combination = keys.substr(start, end - start);
    start = end;
    if (combination.empty()) continue;
    int modifiers = 0;
    std::size_t from = 0;
    for (;;) {
      // For "Control+Shift+A" the key start moves from 0 to 8 to 14 and the mask grows to 10,
      // leaving "A". A lone "+" stops at once and is the key.
      const std::size_t plus = combination.find('+', from);
      // A '+' at the very end is the plus key itself ("Shift++").
      if (plus == std::string_view::npos || plus + 1 == combination.size()) break;
      const std::string_view part = combination.substr(from, plus - from);
      const int bit = modifier_bit(part);
      if (bit == 0) throw std::invalid_argument("unknown modifier \"" + std::string(part) + "\" in \"" +
                                                std::string(combination) + "\"; use Control, Shift, Alt or Meta");
      modifiers |= bit;
      from = plus + 1;
    }
    const std::string_view key = combination.substr(from);
    // A modifier in the last place is pressed as a key of its own, and its bit is not added to the
    // mask: "Control+Shift" presses Shift with mask 2.
    if (modifier_bit(key) != 0) {
      presses.push_back({std::string(key), std::string(key), 0, "", modifiers});
      continue;
    }
    presses.push_back(key_of(key, modifiers));
  }
  // Reached with an empty list when the text is empty or holds only spaces.
  if (presses.empty()) throw std::invalid_argument("no keys given");
  return presses;
}

}  // namespace qm::browser_agent
