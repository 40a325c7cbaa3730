#include "app/llm/text.hpp"

#include <cstdint>

namespace taskling {
namespace {

// The length in bytes of the white-space character at text[at], or 0 when there is none there.
// The set is Unicode's White_Space plus the ASCII separators 0x1C to 0x1F.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0; };
  const std::uint8_t first = byte(at);
  if (first == ' ' || (first >= 0x09 && first <= 0x0D) || (first >= 0x1C && first <= 0x1F)) return 1;
  if (first == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (first == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) return 3;    // U+1680
  if (first == 0xE2 && byte(at + 1) == 0x80) {
    const std::uint8_t last = byte(at + 2);
    // U+2000 to U+200A, U+2028, U+2029, U+202F
    if ((last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF) return 3;
  }
  if (first == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) return 3;  // U+205F
  if (first == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// The length of the white-space character that ends text, or 0.
std::size_t white_space_before(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (white_space_at(text, text.size() - length) == length) return length;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t length = white_space_at(text, 0)) text.remove_prefix(length);
  while (const std::size_t length = white_space_before(text)) text.remove_suffix(length);
  return text;
}

std::string collapse_white_space(std::string_view text) {
  text = trim_white_space(text);
  std::string out;
  out.reserve(text.size());
  bool in_white_space = false;
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t length = white_space_at(text, at)) {
      if (!in_white_space) out += ' ';
      in_white_space = true;
      at += length;
    } else {
      in_white_space = false;
      out += text[at++];
    }
  }
  return out;
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  // Every byte that does not continue a multi-byte sequence starts a character.
  for (const char c : text) count += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace taskling
