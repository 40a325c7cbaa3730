/*
 * Turns the argument list into a CommandLine in one left-to-right pass, throwing UsageError at the
 * first argument it cannot use. Process ids go through the same whole-number parser as the port
 * setting, so blanks around the number and a leading plus sign are accepted here too.
 */
#include "app/command_line.hpp"

#include <limits>

#include "app/config.hpp"

namespace taskling {
namespace {

constexpr std::string_view parent_pid_option = "--parent-pid";

pid_t parent_pid_value(std::string_view text) {
  const auto pid = parse_process_id(text);
  if (!pid) {
    throw UsageError("argument --parent-pid: expected a process id (a whole number from 1 up), got '" +
                     std::string(text) + "'");
  }
  return *pid;
}

}  // namespace

std::optional<pid_t> parse_process_id(std::string_view text) {
  const auto number = parse_whole_number(text);
  // The range is checked on the 64-bit number before the cast, so an id too large for pid_t is
  // refused instead of turning into another process's id.
  if (!number || *number < 1 || *number > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(*number);
}

std::string usage_line() { return "usage: taskling [-h] [--parent-pid PARENT_PID]"; }

CommandLine parse_command_line(const std::vector<std::string_view>& arguments) {
  CommandLine command_line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      command_line.help = true;
    } else if (argument == parent_pid_option) {
      if (i + 1 == arguments.size()) throw UsageError("argument --parent-pid: expected one argument");
      // The increment consumes the value, so the loop does not read it again as an argument; when
      // the option is repeated, the last id counts.
      command_line.parent_pid = parent_pid_value(arguments[++i]);
    } else if (argument.starts_with(std::string(parent_pid_option) + "=")) {
      command_line.parent_pid = parent_pid_value(argument.substr(parent_pid_option.size() + 1));
    } else {
      throw UsageError("unrecognized argument: " + std::string(argument));
    }
  }
  return command_line;
}

}  // namespace taskling
