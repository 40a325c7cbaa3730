#pragma once
// Runs a system command to its end from an argument vector (never a shell) and collects what it
// prints. Used for the macOS commands around a background launch (`open`, `lsof`, `pgrep`).

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qm/net/asio.hpp"

namespace taskling {

struct CommandResult {
  int exit_code = 0;  // minus the signal for a command ended by one
  std::string standard_output;
};

class CommandTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// argv[0] is the command's full path: nothing is looked up on the search path. Standard error
// goes to the file when one is given, else nowhere. A command still running after `timeout` is killed and
// CommandTimeout thrown; a command that cannot start throws std::system_error.
[[nodiscard]] qm::net::awaitable<CommandResult> run_command(
    std::vector<std::string> argv, std::chrono::milliseconds timeout,
    std::optional<std::filesystem::path> standard_error = std::nullopt);

}  // namespace taskling
