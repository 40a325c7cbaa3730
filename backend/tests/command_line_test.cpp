/*
 * Checks how parse_command_line turns an argument list into a parent process id and a help flag,
 * and that it throws UsageError for anything else. One table holds both accepted and refused
 * lists, and a separate test looks at the wording of the error.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

namespace taskling {
namespace {

// The defaults let a row name only what differs. For a row with usage_error set, the other
// expectations are not looked at.
struct CommandLineCase {
  std::vector<std::string_view> arguments;
  std::optional<pid_t> parent_pid;
  bool usage_error = false;
  bool help = false;
};

// When the option is repeated the last value wins, so 1 followed by 2 gives 2. 99999999999 is
// refused because it does not fit a 32-bit pid_t.
TEST(CommandLineTest, ParsesTheOneOption) {
  const std::vector<CommandLineCase> cases = {
      {{}, std::nullopt},
      {{"--parent-pid", "4242"}, 4242},
      {{"--parent-pid=4242"}, 4242},
      {{"--parent-pid", " 17 "}, 17},
      {{"--parent-pid", "1", "--parent-pid", "2"}, 2},
      {{"--help"}, std::nullopt, false, true},
      {{"-h"}, std::nullopt, false, true},
      {{"--parent-pid", "abc"}, std::nullopt, true},
      {{"--parent-pid", ""}, std::nullopt, true},
      {{"--parent-pid="}, std::nullopt, true},
      {{"--parent-pid"}, std::nullopt, true},
      {{"--parent-pid", "12.5"}, std::nullopt, true},
      // 0 and negative ids would address process groups with kill(), never one parent.
      {{"--parent-pid", "0"}, std::nullopt, true},
      {{"--parent-pid", "-1"}, std::nullopt, true},
      {{"--parent-pid", "99999999999"}, std::nullopt, true},
      {{"--port", "80"}, std::nullopt, true},
      {{"extra"}, std::nullopt, true},
      {{"--parent"}, std::nullopt, true},
  };
  for (const CommandLineCase& c : cases) {
    std::string shown;
    // Brackets make blanks and empty arguments visible in a failure, as in [--parent-pid][ 17 ].
    for (std::string_view argument : c.arguments) shown.append("[").append(argument).append("]");
    SCOPED_TRACE(shown);
    if (c.usage_error) {
      EXPECT_THROW((void)parse_command_line(c.arguments), UsageError);
      continue;
    }
    const CommandLine parsed = parse_command_line(c.arguments);
    EXPECT_EQ(parsed.parent_pid, c.parent_pid);
    EXPECT_EQ(parsed.help, c.help);
  }
}

TEST(CommandLineTest, UsageErrorNamesTheArgument) {
  try {
    (void)parse_command_line({"--parent-pid", "abc"});
    FAIL() << "no error";
  } catch (const UsageError& error) {
    EXPECT_NE(std::string(error.what()).find("--parent-pid"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("'abc'"), std::string::npos);
  }
}

}  // namespace
}  // namespace taskling
