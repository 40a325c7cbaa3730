#pragma once
// Only one localbase may use a data folder: two would start two PostgreSQL servers on the same
// files. The lock is an flock on a file in the folder, released by the kernel when the holder
// ends in any way, so a crash never leaves a stale lock behind. The lock comes before anything
// else in the folder is touched: a start refused because another localbase holds the folder
// leaves it exactly as it was (a second localbase once made the folder private before it asked,
// and PostgreSQL's system user could no longer enter the running one's own folder).

#include <filesystem>

namespace localbase {

// Creates the data folder (and those above it), private to its owner, when it does not exist;
// an existing folder is left as it is. Throws std::runtime_error naming the folder.
void create_data_folder(const std::filesystem::path& data_dir);

class DataFolderLock {
 public:
  // Creates the folder when it does not exist, then locks it. Throws std::runtime_error naming
  // the process that holds the folder.
  explicit DataFolderLock(const std::filesystem::path& data_dir);
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace localbase
