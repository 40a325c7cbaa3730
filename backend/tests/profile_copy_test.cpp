/*
 * Checks how a requested profile text is reduced to one folder name, and how that profile is then
 * copied into a temporary folder. The name tests compare plain strings and paths, while the copy
 * tests build a small browser data folder on disk and inspect the result. The copy fixture
 * redirects TMPDIR to a folder of its own for the length of a test, so leftovers can be found by
 * listing that folder. TMPDIR belongs to the whole process, so these tests must not run in
 * parallel threads.
 */
#include "app/services/profile_copy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qm/testing/temp_dir.hpp"

namespace taskling {
namespace {

namespace fs = std::filesystem;
using qm::testing::TempDir;

TEST(ProfileFolderName, FromRequestedText) {
  const TempDir home;
  const fs::path data = home.make_dir("User Data");
  struct Case {
    std::string label;
    std::string requested;
    std::string expected;
  };
  // Inside the data folder, the first component below it is the profile: "User Data/Profile
  // 2/Preferences" gives "Profile 2". Elsewhere the last component counts, with a trailing slash
  // ignored. Text that leaves no name, such as blanks or "/", falls back to "Default". The "User
  // Data Backup" case rules out a plain string prefix test, which would take it for a path inside
  // "User Data".
  const std::vector<Case> cases = {
      {"empty", "", "Default"},
      {"blanks", "   \t", "Default"},
      {"a plain name, blanks trimmed", "  Profile 1 ", "Profile 1"},
      {"a file inside a profile of the data folder", (data / "Profile 2" / "Preferences").string(), "Profile 2"},
      {"a profile folder of the data folder", (data / "Profile 3").string(), "Profile 3"},
      {"an absolute folder elsewhere", "/somewhere/else/Work", "Work"},
      {"an absolute folder elsewhere with a slash at its end", "/somewhere/else/Work/", "Work"},
      {"the data folder itself", data.string(), "User Data"},
      {"the root folder", "/", "Default"},
      {"a relative path", "a/b", "b"},
      {"a relative path with backslashes", "a\\b\\c", "c"},
      {"a path that only looks like it is inside", (home.path() / "User Data Backup" / "P").string(), "P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(profile_folder_name(c.requested, data), c.expected);
  }
}

// Names that would lead to the data folder itself or above it are refused, also after trimming ("
// . ") or after splitting at either kind of slash. Empty text is accepted because it stands for
// "Default".
TEST(ProfileFolderName, OnlyOneFolderOfTheDataFolderIsAProfile) {
  const TempDir home;
  const fs::path data = home.make_dir("User Data");
  // The explicit length 8 keeps the NUL inside the string; built from the bare literal it would
  // end at "Pro" and look like an ordinary name.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},          {"  ", true},        {"Profile 1", true}, {"a/b", true},
      {(data / "Profile 2" / "Cookies").string(), true},            {".", false},
      {"..", false},       {" . ", false},      {"a/..", false},     {"a\\..", false},
      {(data / "..").string(), false},          {std::string("Pro\0file", 8), false},
  };
  for (const auto& [requested, accepted] : cases) {
    SCOPED_TRACE(requested);
    EXPECT_EQ(names_one_profile_folder(requested, data), accepted);
  }
}

// The data folder is given in full and the request with a tilde, so the result is "Profile 4" only
// if the tilde is expanded before the two are compared. Otherwise the last component, "Cookies",
// would come out.
TEST(ProfileFolderName, ATildeMeansTheHomeFolder) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const fs::path data = fs::path(home) / "browser-data";
  EXPECT_EQ(profile_folder_name("~/browser-data/Profile 4/Cookies", data), "Profile 4");
}

class ProfileCopyTest : public ::testing::Test {
 protected:
  ProfileCopyTest() {
    // TMPDIR points into the test's own folder, so the copy is made (and removed) there.
    previous_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", scratch_.path().c_str(), 1);
  }
  // Runs before the members are destroyed, so TMPDIR no longer names scratch_ when that folder
  // goes away. An empty earlier value is treated as unset.
  ~ProfileCopyTest() override {
    if (previous_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", previous_tmpdir_.c_str(), 1);
    }
  }

  // Looks at the top level of the scratch folder only, and picks copies by their name prefix.
  [[nodiscard]] std::vector<fs::path> copies_in_scratch() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(scratch_.path())) {
      if (entry.path().filename().string().starts_with("quillomark-profile-")) found.push_back(entry.path());
    }
    return found;
  }

  // Both folders are created before the constructor body changes TMPDIR, so neither is affected by
  // the redirection.
  TempDir scratch_;
  TempDir user_data_;
  std::string previous_tmpdir_;
};

TEST_F(ProfileCopyTest, CopiesLocalStateAndTheProfileWithoutCachesOrLocksAtAnyDepth) {
  user_data_.write("Local State", R"({"profile":{}})");
  user_data_.write("Other Profile/Cookies", "not copied");
  user_data_.write("Default/Preferences", "{}", fs::perms(0600));
  user_data_.write("Default/Cache/data_0", "cache");
  user_data_.write("Default/Code Cache/js/index", "cache");
  user_data_.write("Default/Extensions/abc/Service Worker/x", "skipped inside an extension too");
  user_data_.write("Default/Extensions/abc/manifest.json", "{}");
  user_data_.write("Default/GPUCache", "a file named like a skipped folder");
  fs::create_symlink("myhost-12345", user_data_.path() / "Default" / "SingletonLock");  // dangling, as Chrome makes it
  // Two days back, so a copy stamped with the current time cannot match by chance.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(user_data_.path() / "Default" / "Preferences", old_time);

  TemporaryFolder copy = copy_profile(user_data_.path(), "Default");
  const fs::path root = copy.path();
  EXPECT_TRUE(root.filename().string().starts_with("quillomark-profile-"));
  EXPECT_EQ(root.parent_path(), scratch_.path());
  // Readable by the owner alone, since a profile holds private data such as cookies.
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);

  EXPECT_TRUE(fs::exists(root / "Local State"));
  EXPECT_TRUE(fs::exists(root / "Default" / "Preferences"));
  EXPECT_TRUE(fs::exists(root / "Default" / "Extensions" / "abc" / "manifest.json"));
  for (const char* absent : {"Other Profile", "Default/Cache", "Default/Code Cache", "Default/Extensions/abc/Service Worker",
                             "Default/GPUCache"}) {
    EXPECT_FALSE(fs::exists(root / absent)) << absent;
  }
  // exists on the path would follow the link and report false for a dangling one even if it had
  // been copied. symlink_status looks at the link itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "Default" / "SingletonLock")));

  EXPECT_EQ(fs::status(root / "Default" / "Preferences").permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(fs::last_write_time(root / "Default" / "Preferences"), old_time);

  copy.remove();
  EXPECT_TRUE(copies_in_scratch().empty());
}

// The target lies outside the profile and is not copied along, so the copy has to hold the content
// itself to be complete.
TEST_F(ProfileCopyTest, ALinkIsCopiedAsTheFileItPointsTo) {
  const fs::path target = user_data_.write("elsewhere/Bookmarks", "the bookmarks");
  user_data_.make_dir("Default");
  fs::create_symlink(target, user_data_.path() / "Default" / "Bookmarks");
  const TemporaryFolder copy = copy_profile(user_data_.path(), "Default");
  const fs::path copied = copy.path() / "Default" / "Bookmarks";
  EXPECT_FALSE(fs::is_symlink(copied));
  std::ifstream in(copied);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the bookmarks");
}

// The caller never receives a TemporaryFolder here, so copy_profile has to remove the partly
// filled folder on its own before the exception leaves it. The message must name the entry that
// failed.
TEST_F(ProfileCopyTest, AFailedCopyNamesTheFileAndLeavesNoFolder) {
  user_data_.make_dir("Default");
  fs::create_symlink("nowhere", user_data_.path() / "Default" / "Broken Link");
  try {
    (void)copy_profile(user_data_.path(), "Default");
    FAIL() << "a link to nothing cannot be copied";
  } catch (const fs::filesystem_error& failure) {
    EXPECT_NE(std::string(failure.what()).find("Broken Link"), std::string::npos) << failure.what();
  }
  EXPECT_TRUE(copies_in_scratch().empty());
}

}  // namespace
}  // namespace taskling
