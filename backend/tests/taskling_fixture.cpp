/*
 * Launches the taskling executable as a child process under a controlled environment and tells the
 * test whether it came up. The constructor only starts the process; wait_until_ready then watches
 * its standard error, and start_ready joins the two in a loop of at most three attempts.
 */
#include "taskling_fixture.hpp"

#include <stdexcept>

namespace taskling::testing {

using qm::testing::ChildProcess;
using qm::testing::Environment;
using qm::testing::Stream;

Taskling::Taskling(TasklingLaunch launch) {
  Environment environment = Environment::current();
  for (const char* name : {"RAILWAY_PROXY_URL", "HOST", "WEBSOCKET_PORT", "CHROME_PROFILE", "SUPABASE_JWT_SECRET",
                           "QUILLOMARK_PARENT_PID", "TASKLING_RESOURCE_DIR"}) {
    environment.unset(name);
  }
  environment.set("TASKLING_RESOURCE_DIR", resources_.path().string());
  // port() stays 0 when the test supplies WEBSOCKET_PORT itself.
  if (!launch.environment.contains("WEBSOCKET_PORT")) {
    port_ = qm::testing::free_tcp_port();
    environment.set("WEBSOCKET_PORT", std::to_string(port_));
  }
  // Applied last, so a test's value replaces anything set above, the resource folder included.
  for (auto& [name, value] : launch.environment) environment.set(name, value);
  if (launch.dotenv) resources_.write(".env", *launch.dotenv);

  std::vector<std::string> argv{TASKLING_EXECUTABLE};
  argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
  process_ = std::make_unique<ChildProcess>(argv, environment);
}

bool Taskling::wait_until_ready() { return process_->wait_for_line(Stream::err, readiness_text).has_value(); }

std::unique_ptr<Taskling> Taskling::start_ready(TasklingLaunch launch) {
  std::string output;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each attempt passes a copy of launch, so a retry keeps the same settings but picks a new
    // port.
    auto taskling = std::make_unique<Taskling>(launch);
    if (taskling->wait_until_ready()) return taskling;
    output = taskling->process().transcript();
    // Another test may have taken the free port between our look and taskling's bind.
    if (launch.environment.contains("WEBSOCKET_PORT") ||
        !taskling->process().any_line_contains(Stream::err, "Cannot serve on")) {
      break;
    }
  }
  throw std::runtime_error("taskling did not get ready:\n" + output);
}

}  // namespace taskling::testing
