/*
 * Resolves the browser in stages, each narrowing the last. On macOS the Launch Services property
 * list gives the bundle identifier that handles https, the applications folder is searched for the
 * bundle declaring it, and that bundle's names lead to a user-data folder holding "Local State". A
 * stage that finds nothing ends this chain with an empty result, and detection turns to the search
 * for an installed Chrome, which is also where other systems start. The folders to search arrive
 * in DetectionRoots, and no result is kept between calls.
 */
#include "app/services/browser_detect.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/services/property_list.hpp"
#include "qm/log.hpp"

namespace taskling {
namespace fs = std::filesystem;
namespace {

const qm::log::Logger log{"app.services.browser_detect"};

// User-data folders under ~/Library/Application Support, by exact bundle identifier.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> known_user_data_folders{{
    {"com.google.chrome", "Google Chrome"},
    {"com.google.chrome.canary", "Google Chrome Canary"},
    {"com.brave.Browser", "BraveSoftware/Brave-Browser"},
    {"com.microsoft.edgemac", "Microsoft Edge"},
    {"com.microsoft.edgemac.Dev", "Microsoft Edge Dev"},
    {"company.thebrowser.Browser", "Arc/User Data"},
    {"company.thebrowser.dia", "Dia/User Data"},
    {"com.vivaldi.Vivaldi", "Vivaldi"},
    {"com.operasoftware.Opera", "com.operasoftware.Opera"},
    {"com.openai.atlas", "com.openai.atlas/browser-data/host"},
}};

// Changes ASCII letters alone, whatever the locale; bytes of multi-byte UTF-8 characters pass
// through as they are. "com.brave.Browser" becomes "com.brave.browser".
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

// Names taken from property lists become path components only when they are exactly one
// component, so that no file can steer the search outside the folder it names.
bool is_single_component(std::string_view name) {
  // A slash would make several components of the name, and a NUL would cut the path short once it
  // reaches the system as a C string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The error_code overload does not throw on a failed lookup, so a folder that cannot be inspected
// counts as having no "Local State".
bool has_local_state(const fs::path& folder) {
  std::error_code error;
  return fs::is_regular_file(folder / "Local State", error);
}

// Entries of a folder sorted by name; nothing when it cannot be listed.
std::optional<std::vector<fs::directory_entry>> sorted_entries(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  std::vector<fs::directory_entry> entries;
  // A failed increment also moves the iterator to the end, so the error is checked after the loop;
  // a listing that broke off halfway is dropped rather than returned in part.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(*it);
  if (error) return std::nullopt;
  // Directory iteration has no specified order. Sorting makes the choice repeatable when several
  // entries would match.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return entries;
}

// Walks the LSHandlers array for the entry whose scheme is https and returns its LSHandlerRoleAll
// identifier. A missing or oddly shaped list gives nothing, which sends detection to the fallback.
std::optional<std::string> default_browser_bundle_id(const fs::path& home) {
  const fs::path file =
      home / "Library/Preferences/com.apple.LaunchServices/com.apple.launchservices.secure.plist";
  std::error_code error;
  // A file that plainly does not exist is an ordinary case and stays silent. If the check itself
  // fails, loading goes ahead so that the reason reaches the debug log.
  if (!fs::exists(file, error) && !error) return std::nullopt;
  try {
    const PropertyList list = PropertyList::load(file);
    const plist_t handlers = dict_member(list.root(), "LSHandlers");
    if (handlers == nullptr || plist_get_node_type(handlers) != PLIST_ARRAY) return std::nullopt;
    const std::uint32_t count = plist_array_get_size(handlers);
    for (std::uint32_t i = 0; i < count; ++i) {
      const plist_t handler = plist_array_get_item(handlers, i);
      const auto scheme = dict_string(handler, "LSHandlerURLScheme");
      if (!scheme || lower(*scheme) != "https") continue;
      // Only the first https entry counts, even when it names no handler.
      auto bundle_id = dict_string(handler, "LSHandlerRoleAll");
      if (bundle_id && bundle_id->empty()) return std::nullopt;
      return bundle_id;
    }
  } catch (const PropertyListError& failure) {
    log.debug("Failed to read Launch Services plist: %s", failure.what());
  }
  return std::nullopt;
}

// Keeps the parsed Info.plist beside the bundle path, so detect_macos_default can read names and
// executable without loading the file again.
struct Application {
  fs::path bundle;
  PropertyList info;
};

// Launch Services keeps handler identifiers in lower case while Info.plist files keep the
// vendor's spelling (com.brave.Browser), so the two are matched without regard to letter case.
std::optional<Application> find_application(const fs::path& applications, std::string_view bundle_id) {
  const auto entries = sorted_entries(applications);
  if (!entries) return std::nullopt;
  const std::string wanted = lower(bundle_id);
  for (const fs::directory_entry& entry : *entries) {
    if (entry.path().extension() != ".app") continue;
    try {
      PropertyList info = PropertyList::load(entry.path() / "Contents" / "Info.plist");
      const auto identifier = dict_string(info.root(), "CFBundleIdentifier");
      if (identifier && lower(*identifier) == wanted) return Application{entry.path(), std::move(info)};
    } catch (const PropertyListError&) {
      // An application without a readable Info.plist cannot be the one asked for.
    }
  }
  return std::nullopt;
}

// Turns an empty string into a missing one, so that a value_or chain moves on to its next choice.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Tries the most specific evidence first: the table by identifier, then folders named exactly like
// the application, then folders whose names merely contain one of its names. At each stage a
// candidate needs a "Local State" file to be accepted.
std::optional<fs::path> find_user_data_dir(const fs::path& home, const std::string& bundle_id,
                                           const std::string& display_name, const std::string& folder_name) {
  const fs::path support = home / "Library" / "Application Support";
  for (const auto& [identifier, folder] : known_user_data_folders) {
    if (identifier == bundle_id && has_local_state(support / folder)) return support / folder;
  }
  std::vector<std::string> names;
  // An application whose display name equals its bundle's file name, such as "Vivaldi" in
  // Vivaldi.app, yields one candidate instead of two identical lookups.
  for (const std::string& name : {display_name, folder_name}) {
    if (is_single_component(name) && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  for (const std::string& name : names) {
    if (has_local_state(support / name)) return support / name;
    if (has_local_state(support / name / "User Data")) return support / name / "User Data";
  }
  const auto entries = sorted_entries(support);
  if (!entries) return std::nullopt;
  std::vector<std::string> lowered;
  for (const std::string& name : {display_name, folder_name}) {
    // An empty name must stay out: find("") succeeds on any string, so each folder would count as
    // related. Names with a slash may stay, because here they are compared and not joined to a
    // path.
    if (!name.empty()) lowered.push_back(lower(name));
  }
  for (const fs::directory_entry& entry : *entries) {
    std::error_code error;
    if (!entry.is_directory(error)) continue;
    const std::string entry_name = lower(entry.path().filename().string());
    const bool related = std::any_of(lowered.begin(), lowered.end(), [&](const std::string& name) {
      return entry_name.find(name) != std::string::npos;
    });
    if (!related) continue;
    // The substring match is loose, "arc" also fits "Search", so the file decides. The folder
    // itself is tried before its direct children, and the search goes no deeper.
    if (has_local_state(entry.path())) return entry.path();
    const auto children = sorted_entries(entry.path());
    if (!children) return std::nullopt;
    for (const fs::directory_entry& child : *children) {
      if (child.is_directory(error) && has_local_state(child.path())) return child.path();
    }
  }
  return std::nullopt;
}

// Accepts an installation only when both its executable and its user-data folder are known, since
// a launch needs the two. Exceptions become an empty result, so detection does not fail because of
// this search.
std::optional<BrowserInfo> chrome_fallback(const DetectionRoots& roots, HostSystem system) {
  try {
    const auto installed = qm::browser_agent::find_installed_chrome(roots.installed_browsers, system);
    if (!installed || installed->executable.empty() || installed->user_data_dir.empty()) return std::nullopt;
    return BrowserInfo{installed->name, installed->bundle_id, installed->executable, installed->user_data_dir,
                       installed->process_pattern};
  } catch (const std::exception& failure) {
    log.debug("Looking for an installed Google Chrome failed: %s", failure.what());
    return std::nullopt;
  }
}

std::optional<BrowserInfo> detect_macos_default(const DetectionRoots& roots) {
  const auto bundle_id = default_browser_bundle_id(roots.home);
  if (!bundle_id) return std::nullopt;
  const auto application = find_application(roots.applications, *bundle_id);
  if (!application) {
    log.debug("Could not find .app for bundle ID %s", *bundle_id);
    return std::nullopt;
  }
  const plist_t info = application->info.root();
  const std::string folder_name = application->bundle.stem().string();
  // Prefers CFBundleDisplayName, then CFBundleName, then the bundle's file name without ".app".
  // The result is both shown to the user and used to look for the user-data folder.
  const std::string name = non_empty(dict_string(info, "CFBundleDisplayName"))
                               .value_or(non_empty(dict_string(info, "CFBundleName")).value_or(folder_name));
  // Read again from Info.plist because the table of known folders compares exactly, while the
  // identifier from Launch Services may be in lower case.
  const std::string identifier = dict_string(info, "CFBundleIdentifier").value_or("");
  const auto executable_name = dict_string(info, "CFBundleExecutable");
  if (!executable_name || !is_single_component(*executable_name)) return std::nullopt;
  const fs::path executable = application->bundle / "Contents" / "MacOS" / *executable_name;
  std::error_code error;
  if (!fs::is_regular_file(executable, error)) return std::nullopt;

  const auto user_data_dir = find_user_data_dir(roots.home, identifier, name, folder_name);
  if (!user_data_dir) return std::nullopt;
  log.info("Detected default browser: %s (bundle=%s, data=%s)", name, identifier, user_data_dir->string());
  // The bundle path serves as the process pattern, as the executable lies beneath it.
  return BrowserInfo{name, identifier, executable, *user_data_dir, application->bundle.string()};
}

}  // namespace

DetectionRoots DetectionRoots::of_this_process() {
  DetectionRoots roots;
  roots.installed_browsers = qm::browser_agent::BrowserSearchRoots::of_this_process();
  // Both searches share one home folder, so the default browser and the fallback are looked up for
  // the same user.
  roots.home = roots.installed_browsers.home;
  return roots;
}

std::optional<BrowserInfo> detect_default_browser() {
  return detect_default_browser(DetectionRoots::of_this_process(), qm::browser_agent::this_host_system());
}

std::optional<BrowserInfo> detect_default_browser(const DetectionRoots& roots, HostSystem system) {
  if (system == HostSystem::macos) {
    if (auto detected = detect_macos_default(roots)) return detected;
  }
  return chrome_fallback(roots, system);
}

}  // namespace taskling
