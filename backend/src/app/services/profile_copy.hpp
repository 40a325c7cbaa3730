#pragma once
// The copy of a browser profile that an isolated instance runs on: the user's logins, cookies and
// settings without touching the user's own, running browser.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/services/temporary_paths.hpp"

namespace taskling {

// Caches and the running browser's lock files: never copied, at any depth.
[[nodiscard]] bool is_skipped_in_profile_copy(std::string_view name);

// The profile folder name for a requested profile: "Default" for an empty text; for a path, the
// folder it names (inside the user-data folder: the profile folder it lies in).
[[nodiscard]] std::string profile_folder_name(std::string_view requested, const std::filesystem::path& user_data_dir);

// Whether a profile folder name names one folder directly inside the user-data folder. "." and
// ".." do not: they name the user-data folder itself or its parent, and a copy of either takes far
// more than one profile.
[[nodiscard]] bool is_profile_folder_name(std::string_view name);
// The same for a requested profile, once worked out by profile_folder_name (so an empty text,
// the default, is fine).
[[nodiscard]] bool names_one_profile_folder(std::string_view requested, const std::filesystem::path& user_data_dir);

// Copies "Local State" and the profile folder (without the skipped names; modification times and
// permission bits kept; links copied as what they point to) into a new "quillomark-profile-"
// folder and returns it. Throws std::filesystem::filesystem_error naming the file that failed;
// the partial copy is removed then.
[[nodiscard]] TemporaryFolder copy_profile(const std::filesystem::path& user_data_dir, const std::string& profile);

}  // namespace taskling
