/*
 * Checks how an argument list becomes a command with its options, and which lists end in
 * std::invalid_argument. The environment is passed in as a lookup function, so the results do not
 * depend on the variables of the machine that runs them. One test covers defaults, overrides and
 * the choice of command, the other the refusals.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using localbase::Command;
using localbase::parse_command_line;

// The map is static because the returned pointer refers to text inside it and must outlive the
// call. A name other than HOME gives nullptr, as std::getenv does for an unset variable.
const auto environment = [](const char* name) -> const char* {
  static const std::map<std::string, std::string> values = {{"HOME", "/home/someone"}};
  const auto found = values.find(name);
  return found == values.end() ? nullptr : found->second.c_str();
};

TEST(CommandLine, ServesWithDefaultsAndOverrides) {
  const auto defaults = parse_command_line({}, environment);
  EXPECT_EQ(defaults.command, Command::serve);
  EXPECT_EQ(defaults.data_dir, "/home/someone/.local/share/quillomark/localbase");
  EXPECT_EQ(defaults.deno, defaults.supabase_dir / "node_modules" / ".bin" / "deno");
  EXPECT_FALSE(defaults.port);
  EXPECT_EQ(parse_command_line({}, environment, true).data_dir, "/var/lib/quillomark/localbase")
      << "root's home is closed to PostgreSQL's system user";

  const auto chosen =
      parse_command_line({"serve", "--data-dir", "/tmp/lb", "--port", "0", "--host", "::1"}, environment);
  EXPECT_EQ(chosen.data_dir, "/tmp/lb");
  // Port 0 is a valid choice, while 65536 in the next test is the first number past the 16-bit
  // range.
  EXPECT_EQ(chosen.port, 0);
  EXPECT_EQ(chosen.host, "::1");

  EXPECT_EQ(parse_command_line({"print-env", "--data-dir", "/x"}, environment).command, Command::print_env);
  EXPECT_EQ(parse_command_line({"--help"}, environment).command, Command::help);
}

TEST(CommandLine, RefusesWhatItCannotUse) {
  const std::vector<std::vector<std::string>> refused = {
      {"start"},                          // unknown command
      {"--port", "65536"},                // not a port
      {"--port", "12ab"},
      {"--data-dir"},                     // missing value
      {"print-env", "--port", "1"},       // an option of another command
      {"--colour", "blue"},
  };
  for (const auto& arguments : refused) {
    EXPECT_THROW((void)parse_command_line(arguments, environment), std::invalid_argument) << arguments[0];
  }
  // With neither --data-dir nor HOME there is nothing to build the data folder from, so even an
  // empty argument list is refused.
  EXPECT_THROW((void)parse_command_line({}, [](const char*) -> const char* { return nullptr; }),
               std::invalid_argument);
}

}  // namespace
