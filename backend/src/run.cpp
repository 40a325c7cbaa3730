// taskling: the agent backend the desktop application starts as a child process.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "app/config.hpp"
#include "app/dotenv.hpp"
#include "app/macos_activation.hpp"
#include "app/main.hpp"
#include "app/resource_folder.hpp"

namespace {

void print_help() {
  std::printf("%s\n\nThe Quillomark agent backend: a local HTTP and WebSocket service.\n\n"
              "options:\n"
              "  -h, --help                show this help message and exit\n"
              "  --parent-pid PARENT_PID   process id of the desktop application; taskling stops when it is gone\n",
              taskling::usage_line().c_str());
}

}  // namespace

// Starts the service in a fixed order: environment file, configuration, command line, serving. A
// configuration error exits with 1, a usage error with 2; otherwise the status is what serve()
// returns.
int main(int argc, char** argv) {
  taskling::hide_from_dock();
  // The launcher waits for the readiness line: nothing may sit in a buffer.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);

  // Comes before build_config(), which is handed the process environment to read.
  taskling::load_dotenv(taskling::resource_folder() / ".env");
  taskling::Config config;
  try {
    config = taskling::build_config(taskling::process_environment);
  } catch (const taskling::ConfigError& failure) {
    std::fprintf(stderr, "taskling: error: %s\n", failure.what());
    return 1;
  }

  taskling::CommandLine command_line;
  try {
    // Skips the program name. The views point into argv, which lives as long as the process.
    command_line = taskling::parse_command_line(std::vector<std::string_view>(argv + 1, argv + argc));
  } catch (const taskling::UsageError& failure) {
    std::fprintf(stderr, "%s\ntaskling: error: %s\n", taskling::usage_line().c_str(), failure.what());
    return 2;
  }
  // Reached after the configuration was built, so a configuration error is reported even when help
  // was asked for.
  if (command_line.help) {
    print_help();
    return 0;
  }
  // Passed on through the environment, replacing an inherited value. This happens after
  // build_config() has run, so code that needs the id must read the variable later.
  if (command_line.parent_pid) {
    ::setenv("QUILLOMARK_PARENT_PID", std::to_string(*command_line.parent_pid).c_str(), /*overwrite=*/1);
  }
  return taskling::serve(config);
}
