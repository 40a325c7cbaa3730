/*
 * Writes a Local State file into a temporary folder, lists the profiles from it and compares both
 * the list and the log. The cases separate information that is absent, which gives an empty list
 * in silence, from content that is malformed or of the wrong type, which gives an empty list and
 * one error line.
 */
#include <gtest/gtest.h>

#include "app/services/browser_detect.hpp"
#include "log_capture.hpp"
#include "qm/testing/temp_dir.hpp"

namespace taskling {

// Lets GoogleTest print profiles readably. It must stay outside the unnamed namespace, because
// argument-dependent lookup searches the namespace of BrowserProfile itself.
void PrintTo(const BrowserProfile& profile, std::ostream* out) {
  *out << "{" << profile.directory << ", " << profile.name << ", " << profile.email << "}";
}

namespace {

struct ProfilesCase {
  std::string label;
  std::optional<std::string> local_state;  // nothing: no file
  std::vector<BrowserProfile> expected;
  // Also the total number of log lines allowed, so zero means complete silence.
  int error_lines = 0;
};

// One bad entry or name spoils the whole list; no partial result is expected.
const std::vector<ProfilesCase> profile_cases = {
    {"two profiles, the second signed in",
     R"({"profile":{"info_cache":{"Default":{"name":"Person 1"},"Profile 1":{"name":"Work","user_name":"ann@example.com"}}}})",
     {{"Default", "Person 1", ""}, {"Profile 1", "Work", "ann@example.com"}}},
    {"document order, not sorted",
     R"({"profile":{"info_cache":{"Profile 2":{"name":"B"},"Default":{"name":"A"}}}})",
     {{"Profile 2", "B", ""}, {"Default", "A", ""}}},
    {"a profile without a name is named by its folder",
     R"({"profile":{"info_cache":{"Profile 3":{"user_name":null}}}})",
     {{"Profile 3", "Profile 3", ""}}},
    {"no Local State file", std::nullopt, {}},
    {"no profile section", R"({"browser":{}})", {}},
    {"no info_cache", R"({"profile":{"last_used":"Default"}})", {}},
    {"empty info_cache", R"({"profile":{"info_cache":{}}})", {}},
    {"malformed JSON", R"({"profile":{"info_cache":)", {}, 1},
    {"not UTF-8", "{\"profile\":{\"info_cache\":{\"Default\":{\"name\":\"\xff\"}}}}", {}, 1},
    {"Local State is a list", R"([1,2])", {}, 1},
    {"profile is a list", R"({"profile":[]})", {}, 1},
    {"info_cache is a list", R"({"profile":{"info_cache":["Default"]}})", {}, 1},
    {"a profile entry is text", R"({"profile":{"info_cache":{"Default":"x"}}})", {}, 1},
    {"a name that is a number", R"({"profile":{"info_cache":{"Default":{"name":5}}}})", {}, 1},
};

TEST(BrowserProfilesTest, ListsTheProfilesOfLocalState) {
  for (const ProfilesCase& c : profile_cases) {
    SCOPED_TRACE(c.label);
    qm::testing::TempDir dir;
    if (c.local_state) dir.write("Local State", *c.local_state);
    // Installed after the file is written and before the call whose lines are counted.
    testing::LogCapture log;
    EXPECT_EQ(list_browser_profiles(dir.path()), c.expected);
    EXPECT_EQ(log.count_containing("[app.services.browser_detect] ERROR: Failed to list browser profiles: "),
              c.error_lines);
    // Together with the count above this excludes log lines of any other kind.
    EXPECT_EQ(static_cast<int>(log.lines().size()), c.error_lines);
  }
}

}  // namespace
}  // namespace taskling
