/*
 * Builds small file trees in a temporary folder, points every search root at them, and checks
 * which browser find_installed_chrome picks and what it reports about it. A table covers the order
 * of preference on Linux and macOS, and a separate test covers a launcher that is a symbolic link.
 * The last test runs against the real machine and skips itself where the expected package is not
 * the one that would be found.
 */
#include "qm/browser_agent/browser/installed_browser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qm/testing/temp_dir.hpp"

namespace qm::browser_agent {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The lookup is expected to tell a program from a plain file by its mode, so fixtures are written
// with one of these two modes.
constexpr auto executable = fs::perms(0755);
constexpr auto plain = fs::perms(0644);

// One fixture tree and the browser expected from it. The paths in the expected fields are relative
// to the fixture folder too, and the test joins them to the temporary path before comparing.
struct LookupCase {
  std::string label;
  HostSystem system;
  std::vector<std::string> executables;  // relative to the fixture folder
  std::vector<std::string> plain_files;  // present but not executable
  std::string expected_name;             // empty: nothing found
  std::string expected_executable;
  // The path by which running processes are recognised. It differs from the executable when that
  // is a wrapper: /usr/bin/chromium starts /usr/lib/chromium/chromium. On macOS it is the whole
  // .app bundle.
  std::string expected_pattern;
  // The profile folder: below config_home on Linux, below home in Library/Application Support on
  // macOS.
  std::string expected_data;
};

// The fixture folder holds root/ (system root), home/ and bin/ (the only search-path folder).
const std::vector<LookupCase> lookup_cases = {
    {"Debian Chromium: wrapper script in /usr/bin, processes show /usr/lib/chromium",
     HostSystem::other_unix,
     {"root/usr/bin/chromium", "root/usr/lib/chromium/chromium"},
     {},
     "Chromium", "root/usr/bin/chromium", "root/usr/lib/chromium/chromium", "home/.config/chromium"},
    {"Google Chrome on the search path wins over Chromium",
     HostSystem::other_unix,
     {"bin/google-chrome", "root/opt/google/chrome/chrome", "root/usr/bin/chromium"},
     {},
     "Google Chrome", "bin/google-chrome", "root/opt/google/chrome/chrome", "home/.config/google-chrome"},
    {"Google Chrome found only in /opt",
     HostSystem::other_unix,
     {"root/opt/google/chrome/chrome"},
     {},
     "Google Chrome", "root/opt/google/chrome/chrome", "root/opt/google/chrome/chrome", "home/.config/google-chrome"},
    {"the search path is looked at before /usr/bin",
     HostSystem::other_unix,
     {"bin/chromium-browser", "root/usr/bin/chromium"},
     {},
     "Chromium", "bin/chromium-browser", "bin/chromium-browser", "home/.config/chromium"},
    {"a file that is not executable is no browser",
     HostSystem::other_unix,
     {},
     {"bin/google-chrome", "root/usr/bin/chromium"},
     "", "", "", ""},
    {"nothing installed", HostSystem::other_unix, {}, {}, "", "", "", ""},
    {"macOS: Google Chrome in /Applications",
     HostSystem::macos,
     {"root/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
      "root/Applications/Chromium.app/Contents/MacOS/Chromium"},
     {},
     "Google Chrome", "root/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
     "root/Applications/Google Chrome.app", "home/Library/Application Support/Google/Chrome"},
    {"macOS: Chromium in the user's own Applications folder",
     HostSystem::macos,
     {"home/Applications/Chromium.app/Contents/MacOS/Chromium"},
     {},
     "Chromium", "home/Applications/Chromium.app/Contents/MacOS/Chromium", "home/Applications/Chromium.app",
     "home/Library/Application Support/Chromium"},
    {"macOS: a bundle without its executable is skipped",
     HostSystem::macos,
     {},
     {"root/Applications/Google Chrome.app/Contents/Info.plist"},
     "", "", "", ""},
    {"macOS: Linux locations mean nothing there",
     HostSystem::macos,
     {"root/usr/bin/chromium", "bin/google-chrome"},
     {},
     "", "", "", ""},
};

// The host system is passed in rather than detected, so the macOS rows run on Linux as well.
TEST(InstalledBrowserTest, FindsTheExpectedBrowserInFixtureFolders) {
  for (const LookupCase& c : lookup_cases) {
    SCOPED_TRACE(c.label);
    // A new folder for each row, since files left by an earlier row could be found by a later one.
    TempDir dir;
    for (const std::string& file : c.executables) dir.write(file, "#!/bin/sh\n", executable);
    for (const std::string& file : c.plain_files) dir.write(file, "", plain);
    BrowserSearchRoots roots;
    // All roots lie inside the temporary folder; a root left at the real system would let a
    // browser installed on the test machine decide the result.
    roots.home = dir.path() / "home";
    roots.config_home = dir.path() / "home/.config";
    roots.system_root = dir.path() / "root";
    // Empty and relative entries are ignored rather than read against the working folder.
    roots.search_path = "::relative/bin:" + (dir.path() / "bin").string();

    const std::optional<InstalledBrowser> found = find_installed_chrome(roots, c.system);
    // Rows without an expected name must find nothing. The message reads found only when the
    // expectation has failed, which is when it holds a value.
    if (c.expected_name.empty()) {
      EXPECT_FALSE(found) << "found " << found->executable;
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below dereference found. It ends the whole
    // test, so later rows do not run after such a failure.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, c.expected_name);
    EXPECT_EQ(found->executable, dir.path() / c.expected_executable);
    EXPECT_EQ(found->process_pattern, (dir.path() / c.expected_pattern).string());
    EXPECT_EQ(found->user_data_dir, dir.path() / c.expected_data);
  }
}

// A link in the search path is reported as the executable, while the process pattern is the
// program it leads to, since a process started through a link runs the target.
TEST(InstalledBrowserTest, ProcessPatternOfALauncherLinkIsTheLinkedProgram) {
  TempDir dir;
  // The program sits in a folder that is none of the usual install locations, so only following
  // the link can yield this path.
  const fs::path program = dir.write("root/opt/chromium-build/chrome", "#!/bin/sh\n", executable);
  dir.make_dir("bin");
  fs::create_symlink(program, dir.path() / "bin/chromium");
  // The values go by position: home, config home, search path, system root. The third is a string
  // and not a path, as it may hold several folders separated by colons.
  BrowserSearchRoots roots{dir.path() / "home", dir.path() / "home/.config", (dir.path() / "bin").string(),
                           dir.path() / "root"};

  const std::optional<InstalledBrowser> found = find_installed_chrome(roots, HostSystem::other_unix);

  ASSERT_TRUE(found);
  EXPECT_EQ(found->executable, dir.path() / "bin/chromium");
  // canonical also resolves links above the program, so the comparison holds when the temporary
  // folder itself is reached through a link.
  EXPECT_EQ(found->process_pattern, fs::canonical(program).string());
}

// Checks the fixture assumptions about Debian's layout against a real installation, using the
// roots of this process and the default host system.
TEST(InstalledBrowserTest, FindsTheDebianChromiumOfThisMachine) {
  // Google Chrome wins over Chromium when both are present, so its presence would make the
  // expectations below fail for no real reason.
  if (!fs::exists("/usr/bin/chromium") || fs::exists("/opt/google/chrome/chrome")) {
    GTEST_SKIP() << "needs Debian's chromium package and no Google Chrome";
  }
  const std::optional<InstalledBrowser> found = find_installed_chrome(BrowserSearchRoots::of_this_process());

  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Chromium");
  EXPECT_EQ(found->process_pattern, "/usr/lib/chromium/chromium");
  // Only the last folder name is compared, as the part before it depends on the user running the
  // test.
  EXPECT_EQ(found->user_data_dir.filename(), "chromium");
}

}  // namespace
}  // namespace qm::browser_agent
