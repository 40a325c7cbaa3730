/*
 * Asks the operating system for the running program's path and arguments: dyld and crt_externs
 * calls on macOS, the /proc file system elsewhere.
 */
#include "platform/process_info.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#ifdef __APPLE__
#include <crt_externs.h>
#include <mach-o/dyld.h>
#endif

namespace rookwise_lib::platform {

std::filesystem::path current_executable_path() {
#ifdef __APPLE__
  std::uint32_t size = 0;
  // With no buffer the call fails but stores the needed size, terminator included, so the second
  // call has room.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) throw std::runtime_error("cannot find the running executable");
  // Cuts the path at its first NUL; otherwise the terminator would stay part of the string.
  path.resize(path.find('\0'));
  return std::filesystem::canonical(path);
#else
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

std::vector<std::string> command_line_arguments() {
#ifdef __APPLE__
  std::vector<std::string> arguments;
  char** argv = *_NSGetArgv();
  for (int i = 0; i < *_NSGetArgc(); ++i) arguments.emplace_back(argv[i]);
  return arguments;
#else
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    // Each argument ends in NUL, so "a\0\0b\0" gives "a", "" and "b"; an empty argument keeps its
    // place.
    const std::size_t end = all.find('\0', start);
    arguments.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
#endif
}

}  // namespace rookwise_lib::platform
