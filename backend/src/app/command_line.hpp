#pragma once
// taskling's command line: one optional option, --parent-pid N (also --parent-pid=N).

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace taskling {

struct CommandLine {
  std::optional<pid_t> parent_pid;
  bool help = false;  // -h or --help: print the usage and stop
};

// A command line that cannot be used; the message says which argument and why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `arguments` excludes the program name. Throws UsageError.
[[nodiscard]] CommandLine parse_command_line(const std::vector<std::string_view>& arguments);

[[nodiscard]] std::string usage_line();

// A process id as the parent watch needs it: a whole number from 1 up. Zero and negative ids
// would address process groups, never one parent.
[[nodiscard]] std::optional<pid_t> parse_process_id(std::string_view text);

}  // namespace taskling
