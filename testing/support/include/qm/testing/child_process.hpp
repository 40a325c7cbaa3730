#pragma once
// A program started for a test, with its standard output and standard error read line by line.
// The process is killed and reaped when the object goes, so a failing test leaves nothing behind.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::testing {

// An environment for a child: this process's own, with changes.
class Environment {
 public:
  [[nodiscard]] static Environment current();
  [[nodiscard]] static Environment empty() { return {}; }
  Environment& set(std::string name, std::string value);
  Environment& unset(const std::string& name);
  [[nodiscard]] std::vector<std::string> entries() const;  // NAME=value

 private:
  std::map<std::string, std::string> variables_;
};

struct ExitStatus {
  bool exited = false;  // ended by exit(); otherwise killed by `signal`
  int code = 0;
  int signal = 0;
};

enum class Stream { out, err };

class ChildProcess {
 public:
  // argv[0] is looked up on the search path when it has no '/'. Throws std::system_error.
  ChildProcess(const std::vector<std::string>& argv, const Environment& environment);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }

  // Reads until a line of the stream contains `text`, the stream ends or the deadline passes.
  // The deadline only keeps a broken test from hanging; it is not a measurement.
  std::optional<std::string> wait_for_line(Stream stream, std::string_view text,
                                           std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // Reads output until the process has ended or the deadline passes.
  std::optional<ExitStatus> wait_for_exit(std::chrono::milliseconds deadline = std::chrono::seconds(30));

  void send_signal(int signal) const;
  // Lines read so far.
  [[nodiscard]] const std::vector<std::string>& lines(Stream stream) const;
  // Both streams so far, for failure messages.
  [[nodiscard]] std::string transcript() const;
  [[nodiscard]] bool any_line_contains(Stream stream, std::string_view text) const;

 private:
  struct Pipe {
    int fd = -1;
    std::string partial;
    std::vector<std::string> lines;
  };
  // Waits up to `wait` for output and takes in what arrived. False when both streams are closed.
  bool read_available(std::chrono::milliseconds wait);
  void take_in(Pipe& pipe);
  bool reap(bool block);

  pid_t pid_ = -1;
  Pipe out_;
  Pipe err_;
  std::optional<ExitStatus> status_;
};

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0 and released).
[[nodiscard]] int free_tcp_port();

}  // namespace qm::testing
