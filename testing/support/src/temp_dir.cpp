/*
 * Gives a test its own folder, creates files and subfolders in it on request, and deletes the
 * whole tree on destruction.
 */
#include "qm/testing/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qm::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/qm-test.XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot create a temporary folder from " + pattern);
  }
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  fs::remove_all(path_, ignored);
}

fs::path TempDir::write(const fs::path& relative, std::string_view content, fs::perms permissions) const {
  const fs::path full = path_ / relative;
  fs::create_directories(full.parent_path());
  {
    // The inner scope closes the file before its permissions change and the path is returned, so a
    // script written here can be run at once.
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + full.string());
  }
  fs::permissions(full, permissions);
  return full;
}

fs::path TempDir::make_dir(const fs::path& relative) const {
  const fs::path full = path_ / relative;
  fs::create_directories(full);
  return full;
}

}  // namespace qm::testing
