#pragma once
// Carries out one task at a time in the user's own browser: a background tab of the agent's own,
// the task with the current date and the rules of the house, the ask_human tool, a StepRecord
// after every step, instructions added while the agent works, and a formatted result at the end.
// The page marks, the agent's tab and the quiet tab switching are restored on every way out.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "app/services/chrome_manager.hpp"
#include "app/services/human_gate.hpp"
#include "app/services/run_result.hpp"
#include "app/services/step_record.hpp"
#include "qm/browser_agent/browser/browser_session.hpp"
#include "qm/browser_agent/tools/tool_registry.hpp"
#include "qm/net/asio.hpp"

namespace qm::browser_agent {
class Agent;
}

namespace taskling {

// The run was abandoned because its connection ended: it winds down without a result.
class RunAborted : public std::runtime_error {
 public:
  RunAborted() : std::runtime_error("The task run was abandoned: its connection ended") {}
};

using StepCallback = std::function<qm::net::awaitable<void>(const StepRecord&)>;

// The house rules added to the agent's system prompt: whose tabs it may touch and that it asks
// the user to log in; with force_browser, that it must browse; with require_approval, that it asks
// before sensitive actions and before finishing.
[[nodiscard]] std::string _extra_rules(bool force_browser, bool require_approval);

class AgentRunner {
 public:
  AgentRunner(ChromeManager& chrome_manager, std::optional<std::string> proxy_url);
  ~AgentRunner();
  AgentRunner(const AgentRunner&) = delete;
  AgentRunner& operator=(const AgentRunner&) = delete;

  // Runs the task in the browser. `images` is the client's array of {url, name}, or null.
  // Throws TaskError for what the user can fix, RunAborted after abort(), and passes the agent's
  // own failures on. A stop requested on `stop` (by "kill" or the connection's end, together with
  // cancel() or abort()) ends the model, formatting and download calls in flight at once.
  [[nodiscard]] qm::net::awaitable<RunResult> run_task(std::string task, StepCallback on_step,
                                                       nlohmann::ordered_json images, bool force_browser,
                                                       bool require_approval, std::stop_token stop = {});

  // Stops the current agent at its next stop point; the run then returns what it has. A pending
  // question is answered with nothing.
  void cancel();
  // The connection is gone: the current run, if any, stops as soon as it can and ends with
  // RunAborted after its clean-up, and no later run starts.
  void abort();

  // Queued for the agent's next step, in order; kept across runs of the same connection.
  void add_instruction(std::string text);
  void provide_input(nlohmann::ordered_json response);
  void set_input_callback(HumanGate::InputCallback callback);

  [[nodiscard]] bool is_running() const { return running_; }
  [[nodiscard]] int step_count() const { return step_count_; }
  [[nodiscard]] std::size_t queued_instructions() const { return instructions_.size(); }

 private:
  // From the model adapter to the formatted result, in the prepared browser.
  qm::net::awaitable<RunResult> run_agent(std::string task, StepCallback on_step, nlohmann::ordered_json images,
                                          bool force_browser, bool require_approval,
                                          qm::browser_agent::BrowserSession& browser, std::stop_token stop);
  [[nodiscard]] qm::browser_agent::Tool ask_human_tool();

  ChromeManager& chrome_manager_;
  std::optional<std::string> proxy_url_;
  std::unique_ptr<qm::browser_agent::Agent> agent_;
  bool preparing_ = false;  // between the checks and the agent's creation
  bool running_ = false;
  bool aborted_ = false;
  int step_count_ = 0;
  HumanGate gate_;
  std::deque<std::string> instructions_;
};

}  // namespace taskling
