/*
 * Checks parsing, comparison and printing of semantic versions against tables of texts.
 */
#include "app/semantic_version.hpp"

#include <gtest/gtest.h>

namespace rookwise_lib {
namespace {

// Each version is older than the next (the precedence example of semver.org, plus build metadata).
TEST(SemanticVersionTest, OrdersByPrecedence) {
  // Numeric identifiers compare as numbers, so beta.2 comes before beta.11, and they rank below
  // words, so alpha.1 comes before alpha.beta. A version with a pre-release part precedes the same
  // version without one.
  const std::vector<std::string> ascending = {
      "0.1.0-sha.4990c83", "0.1.0",        "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",        "1.0.0-beta.2", "1.0.0-beta.11",    "1.0.0-rc.1",    "1.0.0",
      "1.0.1",             "1.1.0",        "2.0.0",            "10.0.0",
  };
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto older = SemanticVersion::parse(ascending[i]);
    const auto newer = SemanticVersion::parse(ascending[i + 1]);
    EXPECT_LT(older, newer) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(newer, older) << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(SemanticVersionTest, IgnoresBuildMetadataAndRoundTrips) {
  // Build metadata does not affect equality, but to_string has to keep it.
  EXPECT_EQ(SemanticVersion::parse("1.2.3+build.7"), SemanticVersion::parse("1.2.3+other"));
  for (const char* text : {"0.1.0-sha.4990c83", "1.2.3-rc.1+build.5", "10.20.30"}) {
    EXPECT_EQ(SemanticVersion::parse(text).to_string(), text);
  }
}

TEST(SemanticVersionTest, RejectsMalformedVersions) {
  // Numbers may not start with a zero, and identifiers may not be empty. The last text has too
  // many digits for 64 bits and must be refused, not wrapped.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                           "1.2.3+", "1.2.3-a_b", "v1.2.3", "1.2.x", "99999999999999999999.0.0"}) {
    EXPECT_THROW((void)SemanticVersion::parse(text), std::invalid_argument) << text;
  }
}

}  // namespace
}  // namespace rookwise_lib
