#pragma once
// Which browser the agent drives: the system's default browser when it is Chromium-based
// (recognised by the "Local State" file in its user-data folder), else an installed Google Chrome
// or Chromium. Nothing is cached: callers detect again whenever they need the answer.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qm/browser_agent/browser/installed_browser.hpp"

namespace taskling {

struct BrowserInfo {
  std::string name;       // shown in messages
  std::string bundle_id;  // from the application's Info.plist; may be empty
  std::filesystem::path executable;
  std::filesystem::path user_data_dir;
  std::string process_pattern;  // text in the command lines of the browser's processes
};

struct BrowserProfile {
  std::string directory;  // sub-folder of the user-data folder, e.g. "Default"
  std::string name;       // as the browser shows it
  std::string email;      // signed-in account, or empty

  friend bool operator==(const BrowserProfile&, const BrowserProfile&) = default;
};

// Where detection looks. Tests point these at fixture folders.
struct DetectionRoots {
  std::filesystem::path home;
  std::filesystem::path applications = "/Applications";
  qm::browser_agent::BrowserSearchRoots installed_browsers;

  [[nodiscard]] static DetectionRoots of_this_process();
};

using qm::browser_agent::HostSystem;

// Never fails for missing or unreadable files; nothing means no Chromium-based browser at all.
[[nodiscard]] std::optional<BrowserInfo> detect_default_browser();
[[nodiscard]] std::optional<BrowserInfo> detect_default_browser(const DetectionRoots& roots, HostSystem system);

// The profiles listed in the folder's "Local State", in document order; empty on any failure
// (logged as an error) and, silently, when the folder has no "Local State" or it lists none.
[[nodiscard]] std::vector<BrowserProfile> list_browser_profiles(const std::filesystem::path& user_data_dir);

}  // namespace taskling
