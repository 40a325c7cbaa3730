#pragma once
// Small text helpers shared by the task services.

#include <algorithm>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace taskling {

// Without white space (blank, tab, line feed, carriage return, form feed, vertical tab) at both ends.
[[nodiscard]] inline std::string_view trim_view(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

[[nodiscard]] inline std::string trim(std::string_view text) { return std::string(trim_view(text)); }

[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return lower;
}

// The first `count` characters (code points) of UTF-8 text; a stray byte counts as one.
[[nodiscard]] inline std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

// A JSON value read as text, the way a model's or a client's loosely typed argument is meant: a
// string as it stands, null as empty, anything else as its JSON text. For either kind of JSON
// value (ordered or not), so that no caller copies a value just to read it.
template <typename Json>
[[nodiscard]] std::string json_as_text(const Json& value) {
  if (value.is_string()) return value.template get<std::string>();
  if (value.is_null()) return {};
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The member as text (see json_as_text); empty when the value is no object or lacks the member.
template <typename Json>
[[nodiscard]] std::string member_as_text(const Json& object, std::string_view name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  return found == object.end() ? std::string() : json_as_text(*found);
}

}  // namespace taskling
