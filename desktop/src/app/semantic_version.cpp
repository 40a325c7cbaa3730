/*
 * Parses version text strictly, prints it back and orders versions by precedence. parse() cuts the
 * text from the right: build metadata first, then the pre-release, and what remains must be three
 * numbers. The comparison depends on the checks made there, above all on numeric identifiers
 * having no leading zeros. Versions filled in by hand must keep the same rules.
 */
#include "app/semantic_version.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace rookwise_lib {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

[[noreturn]] void fail(std::string_view text, std::string_view why) {
  throw std::invalid_argument("\"" + std::string(text) + "\" is not a semantic version: " + std::string(why));
}

// Empty parts are kept, so "1..2" gives "1", "" and "2" and the callers can reject the gap. The
// views point into the given text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Accepts "0" but not "01" or an empty part; whole is there only for the error message.
std::uint64_t parse_number(std::string_view whole, std::string_view part, std::string_view name) {
  if (!is_digits(part)) fail(whole, std::string(name) + " must be a whole number");
  if (part.size() > 1 && part.front() == '0') fail(whole, std::string(name) + " has a leading zero");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The part is known to be digits, so only overflow is left: 18446744073709551616 is one too many
  // for 64 bits.
  if (error != std::errc() || end != part.data() + part.size()) fail(whole, std::string(name) + " is too large");
  return value;
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Numeric identifiers have no leading zeros, so the longer one is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // Digits of equal length sort as text just as they do as numbers, so identifiers of any length
    // compare without overflow.
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below one with letters: "99" comes before "a".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

SemanticVersion SemanticVersion::parse(std::string_view text) {
  SemanticVersion version;
  std::string_view rest = text;
  // The plus sign is handled first because build metadata may contain a dash: in "1.0.0+a-b" there
  // is no pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    for (std::string_view identifier : split(version.build, '.')) {
      if (!is_identifier(identifier)) fail(text, "build metadata needs non-empty identifiers of [0-9A-Za-z-]");
    }
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-x-y" has the
  // single identifier "x-y".
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view identifier : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(identifier)) fail(text, "pre-release needs non-empty identifiers of [0-9A-Za-z-]");
      if (is_digits(identifier) && identifier.size() > 1 && identifier.front() == '0') {
        fail(text, "numeric pre-release identifier has a leading zero");
      }
      version.pre_release.emplace_back(identifier);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3) fail(text, "expected MAJOR.MINOR.PATCH");
  version.major = parse_number(text, core[0], "major version");
  version.minor = parse_number(text, core[1], "minor version");
  version.patch = parse_number(text, core[2], "patch version");
  return version;
}

std::string SemanticVersion::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) text += (i == 0 ? "-" : ".") + pre_release[i];
  if (!build.empty()) text += "+" + build;
  return text;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A pre-release is older than the release it leads up to.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // Compares two bools, and false sorts before true: 1.0.0-rc gives false against true for 1.0.0
    // and is less. Two releases come out equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) return order;
  }
  // With all shared identifiers equal, the longer list is newer: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

// Goes through the ordering so that both agree: 1.0.0+a equals 1.0.0+b, which a memberwise
// comparison would deny.
bool operator==(const SemanticVersion& a, const SemanticVersion& b) { return (a <=> b) == 0; }

}  // namespace rookwise_lib
