/*
 * Builds small update feeds and checks what select_update makes of them for one target and one
 * running version. It has three outcomes: an offer when the feed is newer, nothing when it is not,
 * and an exception when the feed cannot be used.
 */
#include "plugins/updater/update_feed.hpp"

#include <gtest/gtest.h>

namespace rookwise_lib::updater {
namespace {

using nlohmann::json;

json feed(const std::string& version, json platforms) {
  return {{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-01-02T03:04:05Z"}, {"platforms", std::move(platforms)}};
}

// nlohmann turns a braced list into an object when each element is a pair that starts with a
// string, hence the doubled braces.
const json kLinux = {{"linux-x86_64", {{"url", "https://example.com/q.tar.gz"}, {"signature", "c2ln"}}}};
const SemanticVersion kCurrent = SemanticVersion::parse("0.1.0-sha.4990c83");

TEST(UpdateFeedTest, OffersOnlyNewerVersions) {
  struct Case {
    const char* version;
    bool offered;
  };
  // Words in a pre-release compare by character: 4990c84 is above 4990c83, and alpha is below sha.
  // Differing build metadata alone is no update.
  const Case cases[] = {
      {"0.1.0", true},  // the release is newer than this pre-release build
      {"v0.2.0", true},
      {"0.1.0-sha.4990c84", true},
      {"0.1.0-sha.4990c83", false},
      {"0.1.0-sha.4990c83+rebuilt", false},
      {"0.1.0-alpha", false},
      {"0.0.9", false},
  };
  for (const Case& c : cases) {
    const auto offer = select_update(feed(c.version, kLinux), "linux-x86_64", kCurrent);
    EXPECT_EQ(offer.has_value(), c.offered) << c.version;
    if (offer) {
      // The offer keeps the feed's own spelling, so "v0.2.0" is not shortened to "0.2.0".
      EXPECT_EQ(offer->version, c.version);
      EXPECT_EQ(offer->url, "https://example.com/q.tar.gz");
      EXPECT_EQ(offer->signature, "c2ln");
      EXPECT_EQ(offer->notes, "Fixes");
      EXPECT_EQ(offer->pub_date, "2026-01-02T03:04:05Z");
      EXPECT_EQ(offer->raw["version"], c.version);
    }
  }
}

TEST(UpdateFeedTest, RefusesMalformedFeeds) {
  // All entries with a readable version are newer than kCurrent; an older one would end as "no
  // update" before its platforms mattered.
  const json cases[] = {
      json::array(),
      json{{"platforms", kLinux}},
      feed("latest", kLinux),
      feed("0.2.0", json::object()),  // newer, but nothing for this target
      feed("0.2.0", {{"darwin-aarch64", {{"url", "u"}, {"signature", "s"}}}}),
      feed("0.2.0", {{"linux-x86_64", {{"url", "u"}}}}),
      feed("0.2.0", {{"linux-x86_64", {{"url", 5}, {"signature", "s"}}}}),
      json{{"version", "0.2.0"}},
  };
  for (const json& bad : cases) {
    EXPECT_THROW((void)select_update(bad, "linux-x86_64", kCurrent), std::runtime_error) << bad.dump();
  }
  // An older release needs no entry for this target: there is simply no update.
  EXPECT_FALSE(select_update(feed("0.0.1", json::object()), "linux-x86_64", kCurrent));
}

// Ties the target name used in these tests to the one the build reports; a build for another
// target fails here.
TEST(UpdateFeedTest, NamesTheRunningTarget) { EXPECT_EQ(current_target(), "linux-x86_64"); }

}  // namespace
}  // namespace rookwise_lib::updater
