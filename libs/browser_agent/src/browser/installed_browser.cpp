/*
 * Looks for a supported browser on disk and returns its program, its profile folder and a path by
 * which its running processes can be recognised. The candidates are tried in table order and the
 * first with an executable file wins. Every location derives from BrowserSearchRoots, which
 * of_this_process() fills from the environment, so a caller can point the search at another folder
 * tree. Nothing is started, and a missing file simply means that the next place is tried.
 */
#include "qm/browser_agent/browser/installed_browser.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

namespace qm::browser_agent {
namespace fs = std::filesystem;
namespace {

// What to look for and where, for one browser on systems other than macOS. Program lists are in
// order of preference, and an empty one is skipped.
struct LinuxCandidate {
  std::string_view name;
  std::string_view bundle_id;
  std::vector<std::string_view> command_names;   // looked up on the search path, then in /usr/bin
  std::vector<std::string_view> fixed_programs;  // absolute, under the system root
  // Where distributions put the real program that their launcher scripts run; the running
  // processes show this path, not the launcher's (Debian's /usr/bin/chromium is a script).
  std::vector<std::string_view> program_images;
  // Joined to config_home to give the profile folder.
  std::string_view config_folder;  // under the XDG config folder
};

// On macOS the bundle has a fixed inner layout, so one folder name and one file name are enough.
struct MacCandidate {
  std::string_view name;
  std::string_view bundle_id;
  std::string_view bundle;            // application folder name
  std::string_view executable;        // file name under Contents/MacOS
  std::string_view application_data;  // under ~/Library/Application Support
};

// The order is the preference: the second browser is considered only if no program of the first is
// found. The table is built on first use because its vectors need run-time memory.
const std::array<LinuxCandidate, 2>& linux_candidates() {
  static const std::array<LinuxCandidate, 2> candidates{{
      {"Google Chrome", "com.google.Chrome", {"google-chrome-stable", "google-chrome"},
       {"/opt/google/chrome/chrome"}, {"/opt/google/chrome/chrome"}, "google-chrome"},
      {"Chromium", "org.chromium.Chromium", {"chromium", "chromium-browser"}, {},
       {"/usr/lib/chromium/chromium", "/usr/lib/chromium-browser/chromium-browser",
        "/usr/lib64/chromium-browser/chromium-browser"},
       "chromium"},
  }};
  return candidates;
}

constexpr std::array<MacCandidate, 2> mac_candidates{{
    {"Google Chrome", "com.google.Chrome", "Google Chrome.app", "Google Chrome", "Google/Chrome"},
    {"Chromium", "org.chromium.Chromium", "Chromium.app", "Chromium", "Chromium"},
}};

fs::path under_root(const fs::path& root, std::string_view absolute) {
  // The leading slash has to go, because joining an absolute path would replace the root. Root
  // "/tmp/x" and "/usr/bin" give "/tmp/x/usr/bin".
  return root / fs::path(absolute).relative_path();
}

bool is_executable_file(const fs::path& path) {
  std::error_code error;
  // Folders can carry the execute permission too, hence the test for a regular file. It follows
  // symbolic links, and a path that cannot be read counts as not found instead of throwing.
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Splits at colons and keeps the order: ":/usr/bin:bin:/opt/x" gives "/usr/bin" and "/opt/x".
std::vector<fs::path> search_path_folders(std::string_view search_path) {
  std::vector<fs::path> folders;
  while (!search_path.empty()) {
    const auto colon = search_path.find(':');
    const std::string_view entry = search_path.substr(0, colon);
    // Empty and relative entries would make the answer depend on the working folder.
    if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
    // The last entry has no colon after it; it was taken whole above, so the loop ends here.
    if (colon == std::string_view::npos) break;
    search_path.remove_prefix(colon + 1);
  }
  return folders;
}

std::optional<fs::path> find_linux_executable(const LinuxCandidate& candidate, const BrowserSearchRoots& roots) {
  std::vector<fs::path> folders = search_path_folders(roots.search_path);
  // Searched last, for a search path that lacks it. Unlike this folder, the entries of the search
  // path are not placed under system_root.
  folders.push_back(under_root(roots.system_root, "/usr/bin"));
  // Folders form the outer loop, so an earlier folder beats a preferred name: "chromium-browser"
  // in the first folder wins over "chromium" in the second.
  for (const fs::path& folder : folders) {
    for (std::string_view command : candidate.command_names) {
      if (fs::path path = folder / command; is_executable_file(path)) return path;
    }
  }
  for (std::string_view program : candidate.fixed_programs) {
    if (fs::path path = under_root(roots.system_root, program); is_executable_file(path)) return path;
  }
  return std::nullopt;
}

std::string linux_process_pattern(const LinuxCandidate& candidate, const BrowserSearchRoots& roots,
                                  const fs::path& executable) {
  // A known program image takes precedence over the command that was found. If
  // "/usr/bin/google-chrome" was found and "/opt/google/chrome/chrome" exists, the latter is
  // returned.
  for (std::string_view image : candidate.program_images) {
    if (fs::path path = under_root(roots.system_root, image); is_executable_file(path)) return path.string();
  }
  std::error_code error;
  // Without a known image, symbolic links are resolved to the real file. If that fails, the path
  // is used as found.
  const fs::path resolved = fs::canonical(executable, error);
  return error ? executable.string() : resolved.string();
}

std::optional<InstalledBrowser> find_on_other_unix(const BrowserSearchRoots& roots) {
  for (const LinuxCandidate& candidate : linux_candidates()) {
    const std::optional<fs::path> executable = find_linux_executable(candidate, roots);
    if (!executable) continue;
    // The profile folder is only composed here, not checked, so it may not exist yet.
    return InstalledBrowser{std::string(candidate.name), std::string(candidate.bundle_id), *executable,
                            roots.config_home / candidate.config_folder,
                            linux_process_pattern(candidate, roots, *executable)};
  }
  return std::nullopt;
}

std::optional<InstalledBrowser> find_on_macos(const BrowserSearchRoots& roots) {
  const std::array<fs::path, 2> application_folders{under_root(roots.system_root, "/Applications"),
                                                    roots.home / "Applications"};
  for (const MacCandidate& candidate : mac_candidates) {
    // Both folders are tried before the next candidate, so the first browser in the user's own
    // folder beats the second one in the system folder.
    for (const fs::path& folder : application_folders) {
      const fs::path bundle = folder / candidate.bundle;
      const fs::path executable = bundle / "Contents" / "MacOS" / candidate.executable;
      if (!is_executable_file(executable)) continue;
      // The last member is the bundle folder, not the program, so it is a prefix of the paths of
      // programs inside the bundle.
      return InstalledBrowser{std::string(candidate.name), std::string(candidate.bundle_id), executable,
                              roots.home / "Library" / "Application Support" / candidate.application_data,
                              bundle.string()};
    }
  }
  return std::nullopt;
}

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable reads as empty, which spares the callers a null check.
  return value ? value : "";
}

}  // namespace

BrowserSearchRoots BrowserSearchRoots::of_this_process() {
  BrowserSearchRoots roots;
  roots.home = environment_value("HOME");
  // Without HOME the account database supplies the home folder; if that fails too, it stays empty.
  if (roots.home.empty()) {
    if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir) roots.home = account->pw_dir;
  }
  const fs::path xdg_config = environment_value("XDG_CONFIG_HOME");
  // A relative value is ignored like an unset one, as it would depend on the working folder.
  roots.config_home = xdg_config.is_absolute() ? xdg_config : roots.home / ".config";
  roots.search_path = environment_value("PATH");
  return roots;
}

std::optional<InstalledBrowser> find_installed_chrome(const BrowserSearchRoots& roots, HostSystem system) {
  // Any system other than macOS takes the second search.
  return system == HostSystem::macos ? find_on_macos(roots) : find_on_other_unix(roots);
}

}  // namespace qm::browser_agent
