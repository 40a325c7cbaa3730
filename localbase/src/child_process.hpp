#pragma once
// Starting the programs localbase runs (PostgreSQL, Deno) as child processes: an argument vector,
// never a shell; output appended to a log file; optionally as another system user; ended with
// their parent so that a crashed localbase leaves nothing running.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace localbase {

struct SystemUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};

// Throws std::runtime_error when the system has no such user.
[[nodiscard]] SystemUser find_system_user(const std::string& name);

struct ChildOptions {
  std::vector<std::string> argv;                 // argv[0] is a full path
  std::optional<std::vector<std::string>> environment;  // NAME=value; nullopt keeps localbase's own
  std::filesystem::path log_file;                // standard output and error are appended here
  std::optional<SystemUser> run_as;              // only when localbase runs as root
  int signal_on_parent_death = 0;                // e.g. SIGINT: sent to the child if localbase dies
};

// Starts the program and returns its process id. Throws std::runtime_error when it cannot start.
[[nodiscard]] pid_t start_child(const ChildOptions& options);

// The exit code of a child that has ended (-1 when a signal ended it), or nothing while it runs.
[[nodiscard]] std::optional<int> exit_code_if_ended(pid_t pid);
// Waits for the child to end and returns its exit code (-1 when a signal ended it).
int wait_for_child(pid_t pid);
// Sends `signal`, waits up to `grace` for the child to end, then kills it.
void stop_child(pid_t pid, int signal, std::chrono::milliseconds grace);

// Whether `user` may enter the folder `path` (and every folder above it).
[[nodiscard]] bool user_can_enter(const SystemUser& user, const std::filesystem::path& path);

// The last `bytes` of a text file, for error messages that show what a program said.
[[nodiscard]] std::string file_tail(const std::filesystem::path& path, std::size_t bytes = 3000);

}  // namespace localbase
