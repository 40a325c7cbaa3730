#pragma once
// Semantic versions (semver.org 2.0.0) and their precedence, which decides whether a release in the
// update feed is newer than the running build.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rookwise_lib {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::string build;                     // ignored by precedence

  // Throws std::invalid_argument naming the text and what is wrong with it.
  [[nodiscard]] static SemanticVersion parse(std::string_view text);

  [[nodiscard]] std::string to_string() const;
};

// Precedence: build metadata is ignored, so two versions differing only in it compare equal.
[[nodiscard]] std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
[[nodiscard]] bool operator==(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace rookwise_lib
