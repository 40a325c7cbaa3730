// The launch's own rules, and launches that fail before a real browser is involved.

#include "app/services/browser_launch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qm/testing/run_loop.hpp"
#include "qm/testing/temp_dir.hpp"

namespace taskling {
namespace {

namespace fs = std::filesystem;
using qm::testing::run_loop;
using qm::testing::TempDir;

TEST(LaunchLogTail, TheLastCharactersTrimmedWithUndecodableBytesReplaced) {
  const TempDir folder;
  struct Case {
    std::string label;
    std::string content;
    std::string expected;
  };
  // 5003 characters, of which the last 4000 are kept: 3997 times "a" and then "END".
  const std::string long_text = std::string(5000, 'a') + "END";
  // 5000 characters in 7000 bytes. Keeping 4000 characters drops the first 1000, which are
  // one-byte "x", so the expected tail starts at byte 1000 and is 6000 bytes long. Counting bytes
  // instead would keep only 4000 of them.
  const std::string many_characters = std::string(3000, 'x') + [] {
    std::string accents;
    for (int i = 0; i < 2000; ++i) accents += "\xc3\xa9";  // é, two bytes each
    return accents;
  }();
  // In the last case each of the two bad bytes becomes its own replacement character, three bytes
  // long in UTF-8; they are not merged into one.
  const std::vector<Case> cases = {
      {"an empty log", "", ""},
      {"only blanks", " \n\t\n", ""},
      {"a short log", "\n  [1215/044236:ERROR] Missing X server or $DISPLAY\n\n", "[1215/044236:ERROR] Missing X server or $DISPLAY"},
      {"a long log", long_text, long_text.substr(long_text.size() - 4000)},
      {"characters, not bytes", many_characters, many_characters.substr(1000)},
      {"undecodable bytes", "bad \xff\xfe byte", "bad \xef\xbf\xbd\xef\xbf\xbd byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string tail = launch_log_tail(folder.write("browser.log", c.content));
    // Compared by hand so that a failure prints sizes and the first 40 bytes instead of thousands
    // of characters.
    EXPECT_TRUE(tail == c.expected) << "got " << tail.size() << " bytes beginning \"" << tail.substr(0, 40)
                                    << "\", expected " << c.expected.size() << " bytes";
  }
  EXPECT_EQ(launch_log_tail(folder.path() / "missing.log"), "");
}

// The executable is only a placeholder path; a test that gets as far as starting a program sets
// its own. The user-data folder doubles as the process pattern.
BrowserInfo browser_in(const fs::path& user_data_dir, std::string bundle_id = "org.chromium.Chromium") {
  return {"Chromium", std::move(bundle_id), "/usr/bin/chromium", user_data_dir, user_data_dir.string()};
}

// Matches by prefix, so "--headless" also finds a switch that carries a value after it.
bool contains(const std::vector<std::string>& switches, std::string_view prefix) {
  return std::ranges::any_of(switches, [&](const std::string& s) { return s.starts_with(prefix); });
}

TEST(LaunchSwitches, AnIsolatedCopyAndDiaDiffer) {
  ::unsetenv(std::string(headless_test_variable).c_str());
  const auto copy = launch_switches(browser_in("/data"), 4321, "/tmp/quillomark-profile-x", "Profile 1");
  // Only the first six switches and their order are fixed here; others may follow them.
  EXPECT_EQ(std::vector<std::string>(copy.begin(), copy.begin() + 6),
            (std::vector<std::string>{"--remote-debugging-port=4321", "--no-first-run", "--no-default-browser-check",
                                      "--new-window", "--user-data-dir=/tmp/quillomark-profile-x",
                                      "--profile-directory=Profile 1"}));
  EXPECT_FALSE(contains(copy, "--headless"));

  const auto dia = launch_switches(browser_in("/data", "Company.TheBrowser.Dia"), 4321, "/data", "Default");
  // The whole list is compared this time, which also rules out --user-data-dir and
  // --profile-directory for Dia. The identifier is given in mixed case.
  EXPECT_EQ(dia, (std::vector<std::string>{"--remote-debugging-port=4321", "--no-first-run",
                                           "--no-default-browser-check", "--new-window"}));

  ::setenv(std::string(headless_test_variable).c_str(), "1", 1);
  EXPECT_TRUE(contains(launch_switches(browser_in("/data"), 1, "/x", "Default"), "--headless"));
  ::unsetenv(std::string(headless_test_variable).c_str());
}

// Points TMPDIR at scratch_ for the length of a test, so that whatever a launch puts in the
// temporary folder can be found and counted. The environment belongs to the whole process, hence
// the restoring destructor.
class LaunchFailureTest : public ::testing::Test {
 protected:
  LaunchFailureTest() {
    // An unset and an empty TMPDIR are both stored as "", and both end up unset afterwards.
    previous_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", scratch_.path().c_str(), 1);
  }
  ~LaunchFailureTest() override {
    if (previous_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", previous_tmpdir_.c_str(), 1);
    }
  }

  // Runs the launch to its end on context_ and returns the message of its LaunchError. Another
  // kind of exception passes through and fails the test, and a launch that succeeds is recorded as
  // a failure.
  std::string launch_error(std::optional<BrowserInfo> browser, std::string profile = "") {
    try {
      run_loop(context_, launch_browser(std::move(browser), std::move(profile)));
    } catch (const LaunchError& failure) {
      return failure.what();
    }
    ADD_FAILURE() << "the launch was expected to fail";
    return {};
  }
  // Nothing of a launch may stay in the temporary folder after it failed (the test's own
  // folders live there too).
  [[nodiscard]] std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch_.path())) {
      // The prefix separates what a launch creates from the folders the tests make themselves.
      if (entry.path().filename().string().starts_with("quillomark-")) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  qm::net::asio::io_context context_;
  TempDir scratch_;
  TempDir user_data_;
  std::string previous_tmpdir_;
};

TEST_F(LaunchFailureTest, WhatIsMissingIsNamed) {
  EXPECT_EQ(launch_error(std::nullopt), "No Chromium-based browser detected on this system.");
  // Never created. user_data_ itself exists but is empty, so the next check gets past the folder
  // and fails on the profile.
  const fs::path missing = user_data_.path() / "gone";
  EXPECT_EQ(launch_error(browser_in(missing)), "Browser user data directory does not exist: " + missing.string());
  EXPECT_EQ(launch_error(browser_in(user_data_.path()), "Profile 9"),
            "Profile 'Profile 9' does not exist under " + user_data_.path().string() + ".");
  EXPECT_TRUE(leftovers().empty());
}

// A CHROME_PROFILE setting of ".." must not copy the user-data folder's parent.
TEST_F(LaunchFailureTest, AProfileThatIsNotOneFolderIsRefusedBeforeAnyCopy) {
  // ".." does exist as a folder below user_data_, so a test for existence alone would accept it.
  user_data_.write("Local State", "{}");
  EXPECT_EQ(launch_error(browser_in(user_data_.path()), ".."),
            "Profile '..' is not a folder inside " + user_data_.path().string() + ".");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(LaunchFailureTest, ABrowserThatExitsAtOnceReportsItsExitCodeAndMessage) {
  // Local State and a Default profile make the folder complete enough for the launch to go on to
  // starting the program.
  user_data_.write("Local State", "{}");
  user_data_.write("Default/Preferences", "{}");
  const TempDir programs;
  BrowserInfo browser = browser_in(user_data_.path());
  // The line break that echo adds does not appear in the expected message, so the output is
  // trimmed before it is quoted.
  browser.executable = programs.write("browser", "#!/bin/sh\necho 'Missing X server or $DISPLAY' >&2\nexit 3\n", fs::perms(0755));
  EXPECT_EQ(launch_error(browser),
            "Browser exited before CDP was ready (exit code 3). stderr: Missing X server or $DISPLAY");
  EXPECT_TRUE(leftovers().empty());

  // With nothing written to stderr, the message ends after the exit code and has no "stderr:"
  // part.
  browser.executable = programs.write("silent", "#!/bin/sh\nexit 7\n", fs::perms(0755));
  EXPECT_EQ(launch_error(browser), "Browser exited before CDP was ready (exit code 7).");
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace taskling
