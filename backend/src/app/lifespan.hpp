#pragma once
// The start work (before the readiness line) and the stop work (after the server has stopped
// serving). Owns the parent watch.

#include <optional>
#include <stdexcept>

#include "app/config.hpp"
#include "app/parent_watch.hpp"
#include "app/services/chrome_manager.hpp"
#include "app/services/run_registry.hpp"
#include "qm/net/asio.hpp"

namespace taskling {

// Start work that cannot be done; the service must not serve.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Lifespan {
 public:
  Lifespan(qm::net::asio::io_context& context, const Config& config, ChromeManager& chrome_manager, RunRegistry& runs)
      : context_(context), config_(config), chrome_manager_(chrome_manager), runs_(runs) {}

  // Warns when no model can be reached; starts the parent watch when QUILLOMARK_PARENT_PID is
  // set. Throws StartupError for a parent id that is not a process id.
  void startup();
  // Ends every task run (for at most a few seconds), ends the parent watch, then disconnects the
  // browser. Never fails.
  qm::net::awaitable<void> shutdown();

 private:
  qm::net::asio::io_context& context_;
  const Config& config_;
  ChromeManager& chrome_manager_;
  RunRegistry& runs_;
  std::optional<ParentWatch> parent_watch_;
};

}  // namespace taskling
