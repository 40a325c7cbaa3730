#pragma once
// A child process started from an argument vector (never a shell) with its standard streams on
// pipes. One I/O thread per child reads standard output and error line by line, writes what is
// queued for standard input, and reports the exit. The handle owns the process: destroying it
// ends a child that still runs.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rookwise_lib {

struct ChildSpec {
  std::filesystem::path program;  // an absolute path: nothing is looked up on the search path
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;  // added to (or, with clear_environment, replacing) ours
  bool clear_environment = false;
  std::optional<std::filesystem::path> working_directory;
  bool stdin_pipe = true;  // false: the child reads an empty standard input (/dev/null)
};

struct ChildExit {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it
};

// Called on the child's I/O thread, in the order things happened on each stream; terminated comes
// last, after both streams have ended.
struct ChildEvents {
  std::function<void(std::string line)> on_stdout;
  std::function<void(std::string line)> on_stderr;
  std::function<void(std::string message)> on_error;
  std::function<void(ChildExit)> on_terminated;
};

class ChildProcess {
 public:
  // Throws std::runtime_error naming the program and the system's reason when it cannot start.
  [[nodiscard]] static std::unique_ptr<ChildProcess> spawn(const ChildSpec& spec, ChildEvents events);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t pid() const;

  // Queues bytes for the child's standard input; they are written as the child reads them.
  // Throws when the child's input is closed.
  void write_stdin(std::string bytes);

  // Sends SIGKILL unless the child has already been reaped (so a reused id is never hit).
  // Returns false when the child had already ended.
  bool kill();

 private:
  struct State;
  explicit ChildProcess(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace rookwise_lib
