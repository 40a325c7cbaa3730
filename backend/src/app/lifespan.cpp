#include "app/lifespan.hpp"

#include <chrono>
#include <exception>

#include "app/command_line.hpp"
#include "qm/log.hpp"

namespace taskling {
namespace {
const qm::log::Logger log{"app.main"};

// A run's clean-up takes a few browser commands; the process must still end soon when the
// browser does not answer them.
constexpr auto run_end_limit = std::chrono::seconds(2);
}  // namespace

void Lifespan::startup() {
  if (!config_.has_llm_access()) {
    log.warning("RAILWAY_PROXY_URL is not set — the agent will not be able to call LLMs. Set this env var to "
                "enable task execution.");
  }
  const auto parent_text = process_environment("QUILLOMARK_PARENT_PID");
  if (!parent_text) return;
  const auto parent = parse_process_id(*parent_text);
  if (!parent) {
    throw StartupError("QUILLOMARK_PARENT_PID must be a process id (a whole number from 1 up), not '" +
                       *parent_text + "'");
  }
  parent_watch_.emplace(context_, *parent);
  parent_watch_->start();
}

qm::net::awaitable<void> Lifespan::shutdown() {
  co_await runs_.end_all(run_end_limit);
  if (parent_watch_) co_await parent_watch_->stop();
  try {
    co_await chrome_manager_.disconnect();
  } catch (const std::exception& failure) {
    log.error("Disconnecting the browser at shutdown failed: %s", failure.what());
  }
}

}  // namespace taskling
