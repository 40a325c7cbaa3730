/*
 * Builds a make-believe macOS or Unix machine inside a temporary folder and checks which browser
 * detect_default_browser reports for it. A case first arranges applications, data folders and the
 * Launch Services preferences through MacFixture, then passes the fixture's roots to the
 * detection, so the lookup stays inside that folder. The main test walks a table of such
 * arrangements and compares the result field by field. The other two check the log lines that
 * explain a result and the search on systems other than macOS. Arranging has to be finished before
 * detection runs, because the roots carry only paths and the files are looked up at that moment.
 */
#include "app/services/browser_detect.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "log_capture.hpp"
#include "qm/testing/temp_dir.hpp"

namespace taskling {
namespace {

namespace fs = std::filesystem;
using qm::testing::TempDir;

enum class PlistFormat { binary, xml };

// A macOS machine in a folder: root/Applications, home/ with its Library, and the Launch
// Services preferences, written with libplist in either form.
class MacFixture {
 public:
  // The roots all point below dir_, so nothing installed on the real machine can influence a
  // result. Only home and root/Applications are created here. Deeper folders appear when a test
  // writes a file into them, which lets a case leave out the Library altogether.
  MacFixture() {
    roots_.home = dir_.path() / "home";
    roots_.applications = dir_.path() / "root/Applications";
    roots_.installed_browsers.home = roots_.home;
    roots_.installed_browsers.config_home = roots_.home / ".config";
    roots_.installed_browsers.system_root = dir_.path() / "root";
    dir_.make_dir("home");
    dir_.make_dir("root/Applications");
  }

  // Each map becomes one dictionary of the LSHandlers array, in the order given. That order
  // matters to the tests, since the first https entry decides.
  void set_https_handlers(const std::vector<std::map<std::string, std::string>>& handlers,
                          PlistFormat format = PlistFormat::binary) {
    plist_t list = plist_new_array();
    for (const auto& handler : handlers) {
      plist_t entry = plist_new_dict();
      // The dictionary takes ownership of the new string node, as the array does of the entry, so
      // none of them is freed separately.
      for (const auto& [key, value] : handler) plist_dict_set_item(entry, key.c_str(), plist_new_string(value.c_str()));
      plist_array_append_item(list, entry);
    }
    plist_t root = plist_new_dict();
    // From here the list belongs to root, and the plist_free in write_plist releases the whole
    // tree.
    plist_dict_set_item(root, "LSHandlers", list);
    write_plist(launch_services_file(), root, format);
  }
  // The mailto entry comes first, so the detection has to compare the scheme and cannot simply
  // take the first handler.
  void set_default_browser(const std::string& bundle_id, PlistFormat format = PlistFormat::binary) {
    set_https_handlers({{{"LSHandlerURLScheme", "mailto"}, {"LSHandlerRoleAll", "com.apple.mail"}},
                        {{"LSHandlerURLScheme", "https"}, {"LSHandlerRoleAll", bundle_id}}},
                       format);
  }
  // Relative to the fixture folder, not to roots_.home, because it is meant for TempDir::write.
  fs::path launch_services_file() const {
    return "home/Library/Preferences/com.apple.LaunchServices/com.apple.launchservices.secure.plist";
  }

  // An application bundle with an Info.plist of these keys and an executable when one is named.
  void install_app(const fs::path& bundle, const std::map<std::string, std::string>& info) {
    plist_t root = plist_new_dict();
    for (const auto& [key, value] : info) plist_dict_set_item(root, key.c_str(), plist_new_string(value.c_str()));
    write_plist(bundle / "Contents/Info.plist", root, PlistFormat::xml);
    // The executable's name is joined to Contents/MacOS as it stands. A name with ".." therefore
    // creates a file outside the bundle, which one case below relies on. Without the key no
    // executable is written.
    if (const auto executable = info.find("CFBundleExecutable"); executable != info.end()) {
      dir_.write(bundle / "Contents/MacOS" / executable->second, "", fs::perms(0755));
    }
  }
  // A Local State file is what makes a folder count as Chromium user data in these cases. Its
  // content plays no part here, so an empty JSON object is enough.
  void add_local_state(const fs::path& support_relative) {
    dir_.write(fs::path("home/Library/Application Support") / support_relative / "Local State", "{}");
  }
  // Chrome gets an executable but no Info.plist and no Local State. It can therefore not be found
  // by a bundle identifier, only by its fixed place, and its data folder is reported although it
  // does not exist.
  void install_google_chrome() {
    dir_.write("root/Applications/Google Chrome.app/Contents/MacOS/Google Chrome", "", fs::perms(0755));
  }

  TempDir& dir() { return dir_; }
  const DetectionRoots& roots() const { return roots_; }
  fs::path support() const { return roots_.home / "Library/Application Support"; }

 private:
  // Takes ownership of root and frees it, so a caller must not use the tree afterwards.
  void write_plist(const fs::path& relative, plist_t root, PlistFormat format) {
    char* data = nullptr;
    std::uint32_t size = 0;
    if (format == PlistFormat::binary) {
      plist_to_bin(root, &data, &size);
    } else {
      plist_to_xml(root, &data, &size);
    }
    // The size is passed explicitly because a binary property list may contain zero bytes, at
    // which a plain C string would end.
    dir_.write(relative, std::string(data, size));
    // The conversion hands its buffer to the caller. The string above has already copied it.
    std::free(data);
    plist_free(root);
  }

  TempDir dir_;
  DetectionRoots roots_;
};

// The complete, detectable installation: bundle, executable and data folder. Cases that need a
// flaw start from this and damage one part. The identifier has capitals here, while most cases
// name it in lower case as the handler.
void install_arc(MacFixture& mac) {
  mac.install_app("root/Applications/Arc.app", {{"CFBundleIdentifier", "company.thebrowser.Browser"},
                                                {"CFBundleName", "Arc"},
                                                {"CFBundleExecutable", "Arc"}});
  mac.add_local_state("Arc/User Data");
}

// The paths are kept relative because the fixture folder differs from case to case; the test joins
// them to it. The process pattern is the bundle's folder, not the executable inside it.
struct Expected {
  std::string name;  // empty: nothing detected
  std::string bundle_id;
  std::string executable;  // relative to the fixture folder
  std::string user_data_dir;
  std::string process_pattern;
};

const Expected arc{"Arc", "company.thebrowser.Browser", "root/Applications/Arc.app/Contents/MacOS/Arc",
                   "home/Library/Application Support/Arc/User Data", "root/Applications/Arc.app"};
const Expected chrome_fallback{"Google Chrome", "com.google.Chrome",
                               "root/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                               "home/Library/Application Support/Google/Chrome", "root/Applications/Google Chrome.app"};
const Expected nothing{};

struct DetectionCase {
  std::string label;
  std::function<void(MacFixture&)> arrange;
  Expected expected;
};

// The table copies arc, chrome_fallback and nothing while it is being initialised, so those
// constants must stay defined above it. Objects in one source file are initialised in the order of
// their definitions.
const std::vector<DetectionCase> detection_cases = {
    {"Arc as default, binary Launch Services list (identifier in lower case, as macOS keeps it)",
     [](MacFixture& mac) {
       install_arc(mac);
       // Chrome is present as well, so the result shows that the default browser goes before the
       // fallback.
       mac.install_google_chrome();
       // The handler is in lower case but the expected bundle_id has the capitals of Info.plist,
       // so the identifiers are matched without letter case and the bundle's own spelling is
       // reported.
       mac.set_default_browser("company.thebrowser.browser", PlistFormat::binary);
     },
     arc},
    {"Arc as default, XML Launch Services list",
     [](MacFixture& mac) {
       install_arc(mac);
       mac.set_default_browser("company.thebrowser.Browser", PlistFormat::xml);
     },
     arc},
    {"scheme compared without letter case",
     [](MacFixture& mac) {
       install_arc(mac);
       mac.set_https_handlers({{{"LSHandlerURLScheme", "HTTPS"}, {"LSHandlerRoleAll", "company.thebrowser.browser"}}});
     },
     arc},
    {"known folder of Brave by its exact identifier, display name preferred",
     [](MacFixture& mac) {
       // Neither "Brave" nor "Brave Browser" is the name of the data folder, so a search by name
       // alone would not lead to BraveSoftware/Brave-Browser.
       mac.install_app("root/Applications/Brave Browser.app", {{"CFBundleIdentifier", "com.brave.Browser"},
                                                               {"CFBundleDisplayName", "Brave"},
                                                               {"CFBundleName", "Brave Browser"},
                                                               {"CFBundleExecutable", "Brave Browser"}});
       mac.add_local_state("BraveSoftware/Brave-Browser");
       mac.set_default_browser("com.brave.browser");
     },
     {"Brave", "com.brave.Browser", "root/Applications/Brave Browser.app/Contents/MacOS/Brave Browser",
      "home/Library/Application Support/BraveSoftware/Brave-Browser", "root/Applications/Brave Browser.app"}},
    {"unknown browser: \"User Data\" under its display name; empty display name falls back to the name",
     [](MacFixture& mac) {
       // The bundle is called Foo.app, so a result of "Foo Nightly" shows that CFBundleName is
       // tried before the folder name.
       mac.install_app("root/Applications/Foo.app", {{"CFBundleIdentifier", "org.foo.Foo"},
                                                     {"CFBundleDisplayName", ""},
                                                     {"CFBundleName", "Foo Nightly"},
                                                     {"CFBundleExecutable", "foo"}});
       mac.add_local_state("Foo Nightly/User Data");
       mac.set_default_browser("org.foo.foo");
     },
     {"Foo Nightly", "org.foo.Foo", "root/Applications/Foo.app/Contents/MacOS/foo",
      "home/Library/Application Support/Foo Nightly/User Data", "root/Applications/Foo.app"}},
    {"unknown browser: no names at all, the bundle's folder name is used",
     [](MacFixture& mac) {
       // The name "Bar" is the folder name without its extension. The data lies directly in Bar,
       // with no "User Data" below it.
       mac.install_app("root/Applications/Bar.app", {{"CFBundleIdentifier", "org.bar"}, {"CFBundleExecutable", "bar"}});
       mac.add_local_state("Bar");
       mac.set_default_browser("org.bar");
     },
     {"Bar", "org.bar", "root/Applications/Bar.app/Contents/MacOS/bar", "home/Library/Application Support/Bar",
      "root/Applications/Bar.app"}},
    {"unknown browser: a related folder whose first qualifying sub-folder holds the data",
     [](MacFixture& mac) {
       mac.install_app("root/Applications/Thorium.app", {{"CFBundleIdentifier", "org.thorium"},
                                                         {"CFBundleName", "Thorium"},
                                                         {"CFBundleExecutable", "thorium"}});
       // Alpha has no Local State and is passed over. Beta and Gamma both qualify and Beta is
       // expected, so the choice needs a fixed order; directory iteration itself promises none.
       mac.dir().make_dir("home/Library/Application Support/Thorium Browser/Alpha");
       mac.add_local_state("Thorium Browser/Beta");
       mac.add_local_state("Thorium Browser/Gamma");
       // Holds valid data but has no relation to the browser's name, so it must not be picked up.
       mac.add_local_state("Unrelated");
       mac.set_default_browser("org.thorium");
     },
     {"Thorium", "org.thorium", "root/Applications/Thorium.app/Contents/MacOS/thorium",
      "home/Library/Application Support/Thorium Browser/Beta", "root/Applications/Thorium.app"}},
    {"an unreadable Info.plist before the match is skipped",
     [](MacFixture& mac) {
       // Aaa sorts before Arc, so a search in name order meets the broken file first and has to
       // carry on past it.
       mac.dir().write("root/Applications/Aaa.app/Contents/Info.plist", "not a property list");
       install_arc(mac);
       mac.set_default_browser("company.thebrowser.browser");
     },
     arc},
    {"default browser not Chromium-based: Chrome fallback",
     [](MacFixture& mac) {
       // The bundle and its executable are in order, but no data folder with a Local State exists,
       // and that is what rules Safari out.
       mac.install_app("root/Applications/Safari.app", {{"CFBundleIdentifier", "com.apple.Safari"},
                                                        {"CFBundleName", "Safari"},
                                                        {"CFBundleExecutable", "Safari"}});
       mac.install_google_chrome();
       mac.set_default_browser("com.apple.safari");
     },
     chrome_fallback},
    {"default browser not Chromium-based and no Chrome: nothing",
     [](MacFixture& mac) {
       mac.install_app("root/Applications/Safari.app", {{"CFBundleIdentifier", "com.apple.Safari"},
                                                        {"CFBundleExecutable", "Safari"}});
       mac.set_default_browser("com.apple.safari");
     },
     nothing},
    {"default browser in the user's own Applications folder is not found",
     [](MacFixture& mac) {
       // Apart from its place this is the same installation as install_arc makes, so the folder
       // alone causes the fallback.
       mac.install_app("home/Applications/Arc.app", {{"CFBundleIdentifier", "company.thebrowser.Browser"},
                                                     {"CFBundleName", "Arc"},
                                                     {"CFBundleExecutable", "Arc"}});
       mac.add_local_state("Arc/User Data");
       mac.install_google_chrome();
       mac.set_default_browser("company.thebrowser.browser");
     },
     chrome_fallback},
    {"first https entry without a handler: later entries are not looked at",
     [](MacFixture& mac) {
       install_arc(mac);
       mac.install_google_chrome();
       // If the search went on to the second entry, the result would be Arc instead of Chrome.
       mac.set_https_handlers({{{"LSHandlerURLScheme", "https"}},
                               {{"LSHandlerURLScheme", "https"}, {"LSHandlerRoleAll", "company.thebrowser.browser"}}});
     },
     chrome_fallback},
    {"no Launch Services file",
     [](MacFixture& mac) {
       // Arc is fully installed, yet without a preference naming it Chrome is expected: an
       // installed browser is not chosen merely because it is there.
       install_arc(mac);
       mac.install_google_chrome();
     },
     chrome_fallback},
    {"Launch Services file that is no property list",
     [](MacFixture& mac) {
       install_arc(mac);
       mac.install_google_chrome();
       mac.dir().write(mac.launch_services_file(), "<plist><dict><key>");
     },
     chrome_fallback},
    {"executable named in Info.plist is missing",
     [](MacFixture& mac) {
       install_arc(mac);
       // install_arc has created the file, so it has to be removed after that call to leave
       // Info.plist naming something absent.
       fs::remove(mac.dir().path() / "root/Applications/Arc.app/Contents/MacOS/Arc");
       mac.install_google_chrome();
       mac.set_default_browser("company.thebrowser.browser");
     },
     chrome_fallback},
    {"Info.plist names no executable",
     [](MacFixture& mac) {
       // install_app writes no executable without the key, so the bundle holds only its
       // Info.plist.
       mac.install_app("root/Applications/Arc.app",
                       {{"CFBundleIdentifier", "company.thebrowser.Browser"}, {"CFBundleName", "Arc"}});
       mac.add_local_state("Arc/User Data");
       mac.install_google_chrome();
       mac.set_default_browser("company.thebrowser.browser");
     },
     chrome_fallback},
    {"executable name that leaves the bundle is refused",
     [](MacFixture& mac) {
       // From root/Applications/Evil.app/Contents/MacOS four steps up lead to root, so the name
       // resolves to this very file. It exists and is executable, which means the refusal cannot
       // be explained by a missing program.
       mac.dir().write("root/bin/sh", "", std::filesystem::perms(0755));
       mac.install_app("root/Applications/Evil.app", {{"CFBundleIdentifier", "org.evil"},
                                                      {"CFBundleName", "Evil"},
                                                      {"CFBundleExecutable", "../../../../bin/sh"}});
       mac.add_local_state("Evil");
       mac.set_default_browser("org.evil");
     },
     nothing},
    {"names that are paths do not steer the data folder search",
     [](MacFixture& mac) {
       // From home/Library/Application Support three steps up lead to the fixture folder, so the
       // display name would reach the elsewhere folder written below. Its Local State would
       // qualify if the name were followed.
       mac.install_app("root/Applications/Odd.app", {{"CFBundleIdentifier", "org.odd"},
                                                     {"CFBundleDisplayName", "../../../elsewhere"},
                                                     {"CFBundleExecutable", "odd"}});
       mac.dir().write("elsewhere/Local State", "{}");
       mac.set_default_browser("org.odd");
     },
     nothing},
};

TEST(BrowserDetectTest, DetectsTheDefaultBrowserOnMacOS) {
  for (const DetectionCase& c : detection_cases) {
    SCOPED_TRACE(c.label);
    // A new machine for each case, so that files of an earlier arrangement cannot affect a later
    // one.
    MacFixture mac;
    c.arrange(mac);
    const std::optional<BrowserInfo> found = detect_default_browser(mac.roots(), HostSystem::macos);
    if (c.expected.name.empty()) {
      // The streamed text is evaluated only when the expectation fails, which is when found holds
      // a value, so the access is valid.
      EXPECT_FALSE(found) << "detected " << found->name;
      continue;
    }
    // Guards the accesses below. A failure here leaves the whole test, so the remaining cases do
    // not run.
    ASSERT_TRUE(found);
    const fs::path base = mac.dir().path();
    EXPECT_EQ(found->name, c.expected.name);
    EXPECT_EQ(found->bundle_id, c.expected.bundle_id);
    EXPECT_EQ(found->executable, base / c.expected.executable);
    EXPECT_EQ(found->user_data_dir, base / c.expected.user_data_dir);
    EXPECT_EQ(found->process_pattern, (base / c.expected.process_pattern).string());
  }
}

TEST(BrowserDetectTest, LogsWhatItDetectedAndWhyItFellBack) {
  {
    MacFixture mac;
    install_arc(mac);
    mac.set_default_browser("company.thebrowser.browser");
    // Created after the arrangement and before the detection, so that it records the latter's
    // lines. The same order is kept in the blocks below.
    testing::LogCapture log;
    (void)detect_default_browser(mac.roots(), HostSystem::macos);
    EXPECT_EQ(log.count_containing("[app.services.browser_detect] INFO: Detected default browser: Arc (bundle="
                                   "company.thebrowser.Browser, data=" +
                                   (mac.support() / "Arc/User Data").string() + ")"),
              1);
  }
  {
    MacFixture mac;
    // No application is installed at all, so the search for the bundle fails even though a default
    // is named.
    mac.set_default_browser("org.nowhere");
    testing::LogCapture log;
    (void)detect_default_browser(mac.roots(), HostSystem::macos);
    EXPECT_EQ(log.count_containing("DEBUG: Could not find .app for bundle ID org.nowhere"), 1);
  }
  {
    MacFixture mac;
    mac.dir().write(mac.launch_services_file(), "garbage");
    testing::LogCapture log;
    (void)detect_default_browser(mac.roots(), HostSystem::macos);
    // The expected text stops after the colon, leaving the reason that follows it open.
    EXPECT_EQ(log.count_containing("DEBUG: Failed to read Launch Services plist: "), 1);
  }
}

// With HostSystem::other_unix the Launch Services preferences count for nothing: Arc is installed
// and set as default, and still nothing is found until Chromium is present.
TEST(BrowserDetectTest, OtherSystemsUseTheInstalledChromeOrChromium) {
  MacFixture machine;
  install_arc(machine);
  machine.set_default_browser("company.thebrowser.browser");
  EXPECT_FALSE(detect_default_browser(machine.roots(), HostSystem::other_unix));

  // Two files stand for one installation: a start script in bin and the program in lib. The script
  // is reported as the executable to start, while the process pattern names the program in lib.
  machine.dir().write("root/usr/bin/chromium", "#!/bin/sh\n", fs::perms(0755));
  machine.dir().write("root/usr/lib/chromium/chromium", "", fs::perms(0755));
  const auto found = detect_default_browser(machine.roots(), HostSystem::other_unix);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Chromium");
  EXPECT_EQ(found->executable, machine.dir().path() / "root/usr/bin/chromium");
  EXPECT_EQ(found->process_pattern, (machine.dir().path() / "root/usr/lib/chromium/chromium").string());
  // The data folder lies under config_home, which the fixture set to home/.config. It is reported
  // although it was not created.
  EXPECT_EQ(found->user_data_dir, machine.dir().path() / "home/.config/chromium");
}

}  // namespace
}  // namespace taskling
