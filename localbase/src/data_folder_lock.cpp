/*
 * Creates the data folder and takes an exclusive flock on a file in it for as long as a
 * DataFolderLock lives. The open descriptor is the whole state: while fd_ stays open the folder is
 * taken, and closing it gives the folder up. The constructor either ends with the lock held or
 * throws with the descriptor closed, because a constructor that throws gets no destructor call.
 */
#include "data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace localbase {

void create_data_folder(const std::filesystem::path& data_dir) {
  std::error_code error;
  if (std::filesystem::is_directory(data_dir, error)) return;
  if (data_dir.has_parent_path()) std::filesystem::create_directories(data_dir.parent_path(), error);
  // Another start may create the folder between the check above and this mkdir, so EEXIST counts
  // as success. Mode 0700 applies to this folder only; parents get the default permissions.
  if (error || (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST)) {
    throw std::runtime_error("cannot create the data folder " + data_dir.string() + ": " +
                             (error ? error.message() : std::strerror(errno)));
  }
}

DataFolderLock::DataFolderLock(const std::filesystem::path& data_dir) {
  create_data_folder(data_dir);
  const auto path = data_dir / "localbase.lock";
  // Never through a link: as root, a link planted in the folder would make this create or
  // truncate a file elsewhere.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once: the pread and close below may overwrite errno.
    const int error = errno;
    char holder[32] = {};
    const ssize_t got = ::pread(fd_, holder, sizeof holder - 1, 0);
    ::close(fd_);
    fd_ = -1;
    if (error != EWOULDBLOCK) throw std::runtime_error("cannot lock " + path.string() + ": " + std::strerror(error));
    std::string pid = got > 0 ? std::string(holder, static_cast<std::size_t>(got)) : "unknown";
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    throw std::runtime_error("another localbase (process " + pid + ") is already using the data folder " +
                             data_dir.string() + "; stop it first, or give this one another --data-dir");
  }
  // The number only serves the message a second localbase shows; the lock holds without it.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied first, or a shorter number would keep the tail of a longer one: "77\n" over "12345\n"
  // would read "77\n45\n".
  [[maybe_unused]] const bool recorded =
      ::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace localbase
