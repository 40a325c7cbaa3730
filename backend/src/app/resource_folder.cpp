/*
 * Locates the resource folder from the first setting that is not empty, else from the executable's
 * own place; whether the folder exists is not checked.
 */
#include "app/resource_folder.hpp"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace taskling {
namespace fs = std::filesystem;
namespace {

fs::path executable_path() {
#ifdef __APPLE__
  char buffer[PATH_MAX];
  std::uint32_t size = sizeof buffer;
  // Non-zero means the path does not fit the buffer; the empty path returned here makes
  // resource_folder() return an empty path too.
  if (_NSGetExecutablePath(buffer, &size) != 0) return {};
  std::error_code error;
  const fs::path resolved = fs::canonical(buffer, error);
  return error ? fs::path(buffer) : resolved;
#else
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error);
#endif
}

}  // namespace

fs::path resource_folder() {
  if (const char* chosen = std::getenv("TASKLING_RESOURCE_DIR"); chosen && *chosen) return chosen;
#ifdef TASKLING_DEFAULT_RESOURCE_DIR
  if (const std::string compiled = TASKLING_DEFAULT_RESOURCE_DIR; !compiled.empty()) return compiled;
#endif
  const fs::path folder = executable_path().parent_path();
#ifdef __APPLE__
  // For example, .../Contents/MacOS/app gives .../Contents/Resources.
  if (folder.filename() == "MacOS") return folder.parent_path() / "Resources";
#endif
  return folder;
}

}  // namespace taskling
