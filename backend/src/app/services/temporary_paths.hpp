#pragma once
// Files and folders that the backend creates for a launched browser in the system's temporary
// folder, readable by the user only, and removes again: each object owns its path and deletes it
// at the latest when it goes, so no way out of a launch leaves one behind.

#include <filesystem>
#include <string_view>

namespace taskling {

class TemporaryFolder {
 public:
  // Creates "<temp>/<prefix>XXXXXX" with mode 0700. Throws std::system_error naming the path.
  explicit TemporaryFolder(std::string_view prefix);
  TemporaryFolder(TemporaryFolder&& other) noexcept;
  TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
  ~TemporaryFolder() { remove(); }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Deletes the tree, ignoring every error, logs "Cleaned up temp profile dir: <path>" and forgets
  // the folder. Does nothing the second time.
  void remove();
  // Deletes the tree; only when nothing is left does it log and forget the folder as remove()
  // does. False when something (a process still writing into it) kept part of it.
  [[nodiscard]] bool try_remove();

 private:
  void forget();

  std::filesystem::path path_;
};

class TemporaryFile {
 public:
  // Creates "<temp>/<prefix>XXXXXX<suffix>", empty, with mode 0600. Throws std::system_error.
  TemporaryFile(std::string_view prefix, std::string_view suffix);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  ~TemporaryFile() { remove(); }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Deletes the file if it exists, ignoring errors, and forgets it.
  void remove();

 private:
  std::filesystem::path path_;
};

}  // namespace taskling
