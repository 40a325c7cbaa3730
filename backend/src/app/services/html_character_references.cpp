#include "app/services/html_character_references.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace taskling {
namespace {

struct NamedReference {
  std::string_view name;  // with its ";" where the standard requires one
  std::string_view text;
};

constexpr NamedReference named_references[] = {
#include "app/services/html_character_references.inc"
};

static_assert(std::ranges::is_sorted(named_references, {}, &NamedReference::name),
              "the generated table must be sorted by name");

constexpr std::size_t longest_name = 32;  // "CounterClockwiseContourIntegral;"
constexpr std::uint32_t replacement_character = 0xFFFD;

const NamedReference* find_named(std::string_view name) {
  const auto* found = std::ranges::lower_bound(named_references, name, {}, &NamedReference::name);
  return found != std::end(named_references) && found->name == name ? found : nullptr;
}

// Code points 0x80 to 0x9F are taken as Windows-1252, as the standard says; the five undefined
// there stay as they are (0 in the table).
constexpr std::array<std::uint16_t, 32> windows_1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::uint32_t numeric_reference_code_point(std::uint32_t value) {
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return replacement_character;
  if (value >= 0x80 && value <= 0x9F && windows_1252[value - 0x80] != 0) return windows_1252[value - 0x80];
  return value;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

int digit_value(char c, bool hexadecimal) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hexadecimal) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// At text[at] == '&' and text[at + 1] == '#'. Appends the decoded character and returns the
// length of the reference, or 0 when there are no digits (then it is no reference).
std::size_t decode_numeric(std::string_view text, std::size_t at, std::string& out) {
  std::size_t position = at + 2;
  const bool hexadecimal = position < text.size() && (text[position] == 'x' || text[position] == 'X');
  if (hexadecimal) ++position;
  const std::size_t digits_start = position;
  std::uint32_t value = 0;
  for (int digit; position < text.size() && (digit = digit_value(text[position], hexadecimal)) >= 0; ++position) {
    // Saturating: any value past the last code point decodes the same way.
    value = std::min<std::uint32_t>(value * (hexadecimal ? 16 : 10) + static_cast<std::uint32_t>(digit), 0x110000);
  }
  if (position == digits_start) return 0;
  if (position < text.size() && text[position] == ';') ++position;
  append_utf8(out, numeric_reference_code_point(value));
  return position - at;
}

bool ends_a_name(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';'; }

// At text[at] == '&'. Appends the text of the longest known name that starts right after it and
// returns the length consumed, or 0 when no name matches.
std::size_t decode_named(std::string_view text, std::size_t at, std::string& out) {
  std::size_t end = at + 1;
  while (end < text.size() && end - (at + 1) < longest_name && !ends_a_name(text[end])) ++end;
  if (end < text.size() && text[end] == ';') ++end;
  for (std::size_t length = end - (at + 1); length >= 2; --length) {
    if (const NamedReference* reference = find_named(text.substr(at + 1, length))) {
      out += reference->text;
      return 1 + length;
    }
  }
  return 0;
}

}  // namespace

std::string decode_html_character_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t ampersand = text.find('&', position);
    out += text.substr(position, ampersand == std::string_view::npos ? std::string_view::npos : ampersand - position);
    if (ampersand == std::string_view::npos) break;
    const bool numeric = ampersand + 1 < text.size() && text[ampersand + 1] == '#';
    const std::size_t consumed = numeric ? decode_numeric(text, ampersand, out) : decode_named(text, ampersand, out);
    if (consumed == 0) out += '&';
    position = ampersand + (consumed == 0 ? 1 : consumed);
  }
  return out;
}

}  // namespace taskling
