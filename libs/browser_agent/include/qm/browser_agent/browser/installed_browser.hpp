#pragma once
// Finds a Google Chrome or Chromium installed on this machine, with its default user-data folder,
// for callers that need a browser to launch when they were not told which one to use.

#include <filesystem>
#include <optional>
#include <string>

namespace qm::browser_agent {

struct InstalledBrowser {
  std::string name;       // "Google Chrome", "Chromium"
  std::string bundle_id;  // the macOS bundle identifier of that browser
  std::filesystem::path executable;
  std::filesystem::path user_data_dir;  // the browser's default, whether or not it exists yet
  // Text that the command lines of the browser's running processes contain: the program image
  // on Linux (not a wrapper script), the application bundle on macOS.
  std::string process_pattern;
};

enum class HostSystem { macos, other_unix };

[[nodiscard]] constexpr HostSystem this_host_system() {
#ifdef __APPLE__
  return HostSystem::macos;
#else
  return HostSystem::other_unix;
#endif
}

// Where the lookup looks. Tests point these at fixture folders.
struct BrowserSearchRoots {
  std::filesystem::path home;
  std::filesystem::path config_home;  // XDG config folder, usually <home>/.config
  std::string search_path;            // PATH-style list of folders
  std::filesystem::path system_root = "/";  // prefix for fixed locations (/usr/bin, /opt, /Applications)

  // HOME, XDG_CONFIG_HOME and PATH of this process.
  [[nodiscard]] static BrowserSearchRoots of_this_process();
};

// Google Chrome first, then Chromium; nothing when neither is installed.
[[nodiscard]] std::optional<InstalledBrowser> find_installed_chrome(const BrowserSearchRoots& roots,
                                                                    HostSystem system = this_host_system());

}  // namespace qm::browser_agent
