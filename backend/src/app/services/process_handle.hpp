#pragma once
// Handles on a launched browser's process: the child this backend started itself, or a process it
// knows only by its id (a browser started through macOS `open`). Both answer the same questions,
// so the termination rule and the liveness check do not care which they hold.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qm/net/asio.hpp"

namespace taskling {

class ProcessWaitTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ProcessHandle {
 public:
  explicit ProcessHandle(pid_t pid) : pid_(pid) {}
  virtual ~ProcessHandle() = default;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Nothing while the process runs (as far as last seen); its exit code once it is gone.
  [[nodiscard]] const std::optional<int>& return_code() const { return return_code_; }
  // Looks again: the exit code once the process is gone, else nothing.
  virtual std::optional<int> poll() = 0;
  // SIGTERM and SIGKILL; a process that is gone (or not ours to signal) is left alone.
  void terminate();
  void kill();
  // Polls every 0.1 s until the process is gone and returns its exit code. Throws
  // ProcessWaitTimeout when `timeout` passes first.
  qm::net::awaitable<int> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 protected:
  void set_return_code(int code) { return_code_ = code; }

 private:
  void send(int signal);

  pid_t pid_;
  std::optional<int> return_code_;
};

// A process that this backend started. Its exit code is the program's, or minus the signal that
// ended it. A child still running when its handle goes is killed and reaped, so that a handle
// lost on an unexpected path never leaves a browser behind.
class SpawnedProcess final : public ProcessHandle {
 public:
  explicit SpawnedProcess(pid_t pid) : ProcessHandle(pid) {}
  ~SpawnedProcess() override;
  std::optional<int> poll() override;
};

// A process known only by its id. Sending it signal 0 tells whether it still exists; its real
// exit code cannot be learned, so a process found gone reports 0.
class PidProcess final : public ProcessHandle {
 public:
  explicit PidProcess(pid_t pid) : ProcessHandle(pid) {}
  std::optional<int> poll() override;
};

// Where a started program's output goes: nowhere (/dev/null) or appended to a file.
struct ProcessOutput {
  std::optional<std::filesystem::path> standard_output;
  std::optional<std::filesystem::path> standard_error;
};

// Starts argv[0] (a path, not looked up) with argv, never through a shell; standard input is
// /dev/null. Throws std::system_error naming the program.
[[nodiscard]] std::unique_ptr<SpawnedProcess> spawn_process(const std::vector<std::string>& argv,
                                                            const ProcessOutput& output = {});

// The termination rule: nothing for no handle or a process that has exited; else SIGTERM and up
// to 3 seconds for it to end, then SIGKILL and up to 2 more seconds. Never throws.
qm::net::awaitable<void> terminate_process(ProcessHandle* process);

}  // namespace taskling
