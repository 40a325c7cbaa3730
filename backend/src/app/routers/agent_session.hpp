#pragma once
// One accepted task socket: its receive loop, its runner and orchestrator, its one background
// run, and the frames both send.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "app/config.hpp"
#include "app/services/agent_runner.hpp"
#include "app/services/chrome_manager.hpp"
#include "app/services/task_orchestrator.hpp"
#include "app/services/wake_signal.hpp"
#include "qm/net/websocket.hpp"

namespace taskling {

class AgentSession : public std::enable_shared_from_this<AgentSession> {
 public:
  AgentSession(qm::net::WebSocket socket, const Config& config, ChromeManager& chrome_manager);

  // Reads frames until the client goes, then ends the active run, if any, and waits for it.
  qm::net::awaitable<void> serve();
  // Ends the active run, if any, as the client's going does, and returns once it has ended.
  qm::net::awaitable<void> end_active_run();

 private:
  qm::net::awaitable<void> handle_frame(const std::string& text);
  qm::net::awaitable<void> start_run(const nlohmann::ordered_json& message);
  qm::net::awaitable<void> run_in_background(std::string task, nlohmann::ordered_json images, bool force_browser,
                                             bool require_approval, std::stop_token stop);

  qm::net::awaitable<void> send(nlohmann::ordered_json frame);
  qm::net::awaitable<void> send_error(std::string message);

  qm::net::WebSocket socket_;
  AgentRunner runner_;
  TaskOrchestrator orchestrator_;
  bool run_active_ = false;
  std::shared_ptr<WakeSignal> run_ended_;  // raised when the active run has finished
  // Requested by "kill" and by the end of the connection: the run's calls in flight end at once.
  std::stop_source run_stop_;
};

}  // namespace taskling
