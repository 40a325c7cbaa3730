/*
 * Creates uniquely named files and folders in the system's temporary folder and ties their removal
 * to the owning object. An empty path means that nothing is owned: moving from an object or
 * removing its path leaves it in that state, and removing then does nothing.
 */
#include "app/services/temporary_paths.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "qm/log.hpp"

namespace taskling {
namespace {

namespace fs = std::filesystem;
const qm::log::Logger log{"app.services.chrome_manager"};

// mkdtemp and mkstemps need the six X's and replace them with characters that make the name
// unique.
std::string template_in_temp(std::string_view prefix, std::string_view suffix) {
  return (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
}

}  // namespace

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
  std::string name = template_in_temp(prefix, "");
  // Writes the final name into the string's own buffer, so the path can be taken from it
  // afterwards.
  if (::mkdtemp(name.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "Could not create a temporary folder " + name);
  }
  path_ = name;  // mkdtemp creates it with mode 0700
}

// The explicit exchange guarantees that the source ends up empty; otherwise its destructor could
// delete the path that has just changed owner.
TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
  // Without this check, assigning an object to itself would delete its own folder.
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TemporaryFolder::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  forget();
}

bool TemporaryFolder::try_remove() {
  if (path_.empty()) return true;
  std::error_code error;
  fs::remove_all(path_, error);
  // On failure the path is kept, so a later call or the destructor tries again.
  if (error || fs::exists(path_, error)) return false;
  forget();
  return true;
}

void TemporaryFolder::forget() {
  log.info("Cleaned up temp profile dir: %s", path_.string());
  path_.clear();
}

TemporaryFile::TemporaryFile(std::string_view prefix, std::string_view suffix) {
  std::string name = template_in_temp(prefix, suffix);
  // The suffix length tells mkstemps where the X's end: ".json" passes 5.
  const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));  // mode 0600
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Could not create a temporary file " + name);
  ::close(fd);
  path_ = name;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TemporaryFile::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
  path_.clear();
}

}  // namespace taskling
