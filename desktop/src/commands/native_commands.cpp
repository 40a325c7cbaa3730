#include "commands/native_commands.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

extern char** environ;

namespace rookwise_lib::native_commands {
namespace {

// The pattern matches no process this system starts (the backend runs as binaries/taskling); the
// command exists as a last resort and the interface does not call it.
constexpr const char* kSidecarPattern = "rookwise-sidecar";

void emergency_kill_sidecar(const Invocation& invocation) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output is captured and discarded.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "pkill";
  char match_full_command_line[] = "-f";
  std::string pattern = kSidecarPattern;
  char* argv[] = {program, match_full_command_line, pattern.data(), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    invocation.respond.reject(std::string("Failed to kill sidecar: ") + std::strerror(error));
    return;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    invocation.respond.resolve("Sidecar killed");
  } else {
    invocation.respond.reject("No sidecar process found");
  }
}

}  // namespace

bool handle(const Invocation& invocation) {
  if (invocation.command == "get_app_pid") {
    invocation.respond.resolve(static_cast<std::uint32_t>(::getpid()));
    return true;
  }
  if (invocation.command == "emergency_kill_sidecar") {
    emergency_kill_sidecar(invocation);
    return true;
  }
  return false;
}

}  // namespace rookwise_lib::native_commands
