#pragma once
// Facts about the running process that the standard library does not provide.

#include <filesystem>
#include <string>
#include <vector>

namespace rookwise_lib::platform {

// The executable file as it was started (resolved before anything can replace it).
[[nodiscard]] std::filesystem::path current_executable_path();

// The process's command line, program name first.
[[nodiscard]] std::vector<std::string> command_line_arguments();

}  // namespace rookwise_lib::platform
