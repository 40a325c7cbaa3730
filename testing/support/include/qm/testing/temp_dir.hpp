#pragma once

#include <filesystem>
#include <string_view>

namespace qm::testing {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Writes a file (parent folders created) and returns its full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content,
                              std::filesystem::perms permissions = std::filesystem::perms(0644)) const;
  // Creates a folder (and its parents) and returns its full path.
  std::filesystem::path make_dir(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace qm::testing
