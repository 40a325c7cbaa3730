#pragma once
// The real taskling program started for a test: an environment without any of its settings
// (unless the test gives them), a resource folder of its own for .env, and a port of its own.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qm/testing/child_process.hpp"
#include "qm/testing/temp_dir.hpp"

namespace taskling::testing {

struct TasklingLaunch {
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;  // WEBSOCKET_PORT defaults to a free port
  std::optional<std::string> dotenv;               // content of the .env in its resource folder
};

inline constexpr std::string_view readiness_text = "Application startup complete";

class Taskling {
 public:
  // Starts the program; it may or may not get ready (tests of failures use this).
  explicit Taskling(TasklingLaunch launch);
  // Starts the program and waits for the readiness line, trying another port when the chosen one
  // was taken meanwhile. Throws std::runtime_error with the program's output if it never gets ready.
  [[nodiscard]] static std::unique_ptr<Taskling> start_ready(TasklingLaunch launch = {});

  [[nodiscard]] qm::testing::ChildProcess& process() { return *process_; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] bool wait_until_ready();

 private:
  qm::testing::TempDir resources_;
  int port_ = 0;
  std::unique_ptr<qm::testing::ChildProcess> process_;
};

}  // namespace taskling::testing
