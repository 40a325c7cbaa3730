/*
 * Keeps the permission as one word in a file, using the same words that permission_name() gives,
 * so a change to them must be made in load() too.
 */
#include "plugins/notification/permission_store.hpp"

#include <fstream>
#include <stdexcept>
#include <string>

namespace rookwise_lib {

platform::NotificationPermission PermissionStore::load() const {
  std::ifstream in(file_);
  // Extraction skips white space, so the newline written by save() does not matter; a failed read
  // leaves the word empty.
  std::string word;
  in >> word;
  if (word == "granted") return platform::NotificationPermission::granted;
  if (word == "denied") return platform::NotificationPermission::denied;
  return platform::NotificationPermission::prompt;
}

void PermissionStore::save(platform::NotificationPermission permission) const {
  std::error_code error;
  // A failure here is not reported at once, because opening the file below then fails and throws.
  std::filesystem::create_directories(file_.parent_path(), error);
  // Written beside and renamed, so a crash never leaves half a word behind.
  const auto temporary = file_.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << platform::permission_name(permission) << "\n";
    if (!out) throw std::runtime_error("cannot save the notification permission in " + temporary);
  }
  std::filesystem::rename(temporary, file_, error);
  if (error) throw std::runtime_error("cannot save the notification permission in " + file_.string() + ": " + error.message());
}

}  // namespace rookwise_lib
