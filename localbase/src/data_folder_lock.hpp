#pragma once
// Only one localbase may use a data folder: two would start two PostgreSQL servers on the same
// files. The lock is an flock on a file in the folder, released by the kernel when the holder
// ends in any way, so a crash never leaves a stale lock behind.

#include <filesystem>

namespace localbase {

class DataFolderLock {
 public:
  // Throws std::runtime_error naming the process that holds the folder.
  explicit DataFolderLock(const std::filesystem::path& data_dir);
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace localbase
