/*
 * Builds a temporary copy of one browser profile and works out which folder a requested profile
 * means. A request goes through profile_folder_name, which reduces free text or a path to one
 * folder name; is_profile_folder_name then tells whether that name is a single plain component.
 * copy_profile does not make that check itself and joins the name to both source and target as
 * given, so callers need to have made it before.
 */
#include "app/services/profile_copy.hpp"

#include <array>
#include <cstdlib>

#include "qm/log.hpp"

namespace taskling {
namespace {

namespace fs = std::filesystem;
const qm::log::Logger log{"app.services.chrome_manager"};

constexpr std::array<std::string_view, 12> skipped_names{
    "Code Cache", "Service Worker", "Cache", "GPUCache", "DawnCache", "ShaderCache", "blob_storage",
    "BrowserMetrics", "DawnWebGPUBlobCache", "SingletonLock", "SingletonCookie", "SingletonSocket"};

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

fs::path expand_home(std::string_view text) {
  // Just "~" and "~/..." are expanded. "~name/x" is left as it is, and so is the text when HOME is
  // unset or empty.
  if (text.empty() || text.front() != '~' || (text.size() > 1 && text[1] != '/')) return fs::path(text);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fs::path(text);
  // The slash after "~" is dropped too: joining a path that starts with "/" would replace the home
  // folder instead of extending it.
  return fs::path(home) / fs::path(text.substr(text.size() > 1 ? 2 : 1));
}

// The last component of a path that may end in separators; empty when there is none.
std::string last_component(const fs::path& path) {
  // Walks backwards because a trailing separator adds an empty last component: "/a/b/" gives "",
  // then "b".
  for (auto part = path.end(); part != path.begin();) {
    --part;
    const std::string name = part->string();
    if (!name.empty() && name != "/" && name != "." ) return name;
  }
  return {};
}

std::string or_default(std::string name) { return name.empty() ? "Default" : name; }

// Copies one file as what it is or points to, then its permission bits and modification time.
void copy_entry_file(const fs::path& source, const fs::path& target) {
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::status(source).permissions());
  fs::last_write_time(target, fs::last_write_time(source));
}

void copy_tree(const fs::path& source, const fs::path& target) {
  fs::create_directory(target);
  for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    if (is_skipped_in_profile_copy(name)) continue;
    try {
      // is_directory follows links, so a linked folder is copied as a folder.
      if (entry.is_directory()) {
        copy_tree(entry.path(), target / name);
      } else {
        copy_entry_file(entry.path(), target / name);
      }
    } catch (const fs::filesystem_error& failure) {
      // The profile may be in use: a journal the running browser deleted after the listing is
      // simply not part of the copy. Anything else (a link to nothing included) fails the copy.
      std::error_code ignored;
      if (failure.code() == std::errc::no_such_file_or_directory && !fs::exists(fs::symlink_status(entry.path(), ignored))) {
        continue;
      }
      throw;
    }
  }
  // Done after the children are written: each new entry changes the folder's modification time,
  // and a source folder without write permission would otherwise block its own copy.
  fs::permissions(target, fs::status(source).permissions());
  fs::last_write_time(target, fs::last_write_time(source));
}

}  // namespace

bool is_skipped_in_profile_copy(std::string_view name) {
  for (std::string_view skipped : skipped_names) {
    if (name == skipped) return true;
  }
  return false;
}

std::string profile_folder_name(std::string_view requested, const fs::path& user_data_dir) {
  const std::string_view text = trimmed(requested);
  if (text.empty()) return "Default";
  const fs::path path = expand_home(text);
  if (path.is_absolute()) {
    const fs::path data = expand_home(user_data_dir.string()).lexically_normal();
    // Compared as text, without touching the disk. With data "/d", "/d/Profile 1/Cache" becomes
    // "Profile 1/Cache" and yields "Profile 1"; "/other/X" becomes "../other/X" and falls through
    // to its last component, "X".
    const fs::path relative = path.lexically_normal().lexically_relative(data);
    if (!relative.empty() && *relative.begin() != ".." && *relative.begin() != ".") {
      return or_default(relative.begin()->string());
    }
    return or_default(last_component(path));
  }
  if (text.find_first_of("/\\") != std::string_view::npos) {
    std::string normalised(text);
    for (char& c : normalised) {
      if (c == '\\') c = '/';
    }
    return or_default(last_component(fs::path(normalised)));
  }
  return std::string(text);
}

bool is_profile_folder_name(std::string_view name) {
  // The explicit length keeps the NUL in the set; without it the view would end before the NUL and
  // hold just the two slashes.
  constexpr std::string_view separators("/\\\0", 3);
  return !name.empty() && name != "." && name != ".." && name.find_first_of(separators) == std::string_view::npos;
}

bool names_one_profile_folder(std::string_view requested, const fs::path& user_data_dir) {
  return is_profile_folder_name(profile_folder_name(requested, user_data_dir));
}

TemporaryFolder copy_profile(const fs::path& user_data_dir, const std::string& profile) {
  TemporaryFolder copy("quillomark-profile-");
  const fs::path local_state = user_data_dir / "Local State";
  // A missing "Local State" or profile folder is not an error; the copy then simply lacks it.
  if (fs::exists(local_state)) copy_entry_file(local_state, copy.path() / "Local State");
  if (const fs::path source = user_data_dir / profile; fs::exists(source)) {
    copy_tree(source, copy.path() / profile);
  }
  log.info("Cloned profile '%s' to %s", profile, copy.path().string());
  return copy;
}

}  // namespace taskling
