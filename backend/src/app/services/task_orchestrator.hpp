#pragma once
// Decides how a task is carried out: forced-browser and image tasks go straight to the browser;
// every other task first goes to the model with three tools (web search, arithmetic, hand-over to
// the browser), through the hosted proxy when one is configured, else directly to the Anthropic
// API, else to the browser.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/services/agent_runner.hpp"
#include "app/services/run_result.hpp"
#include "qm/net/asio.hpp"

namespace taskling {

using ThinkingCallback = std::function<qm::net::awaitable<void>(std::string)>;

inline constexpr int tool_loop_max_turns = 8;

// The system prompt of the tool loop; it tells the model to prefer the browser.
[[nodiscard]] std::string_view router_prompt();
// Put in front of a forced-browser task, followed by a line feed and the task.
[[nodiscard]] std::string_view forced_browser_prefix();

// The three tools in the proxy's (OpenAI-style) and the Anthropic API's dialect.
[[nodiscard]] nlohmann::ordered_json proxy_tools();
[[nodiscard]] nlohmann::ordered_json anthropic_tools();

class TaskOrchestrator {
 public:
  TaskOrchestrator(AgentRunner& runner, std::optional<std::string> proxy_url);

  // Throws TaskError (the browser runner's) and RunAborted; any other failure (a model call, a
  // search, an arithmetic error) is an ordinary exception whose message belongs in the log. A stop
  // requested on `stop` ("kill") ends the call in flight at once, and the run then ends not
  // completed (a browser run as the runner ends it).
  [[nodiscard]] qm::net::awaitable<RunResult> run(std::string task, StepCallback on_step,
                                                  ThinkingCallback on_thinking, nlohmann::ordered_json images,
                                                  bool force_browser, bool require_approval,
                                                  std::stop_token stop = {});

  // The connection is gone: the run ends with RunAborted at its next stop point (a stop requested
  // on the run's `stop` cuts the call in progress).
  void abort() { aborted_ = true; }

 private:
  struct Turn;
  struct ToolOutcome;

  qm::net::awaitable<RunResult> proxy_tool_loop(const std::string& task, const StepCallback& on_step,
                                                const ThinkingCallback& on_thinking);
  qm::net::awaitable<RunResult> direct_tool_loop(const std::string& task, const StepCallback& on_step,
                                                 const ThinkingCallback& on_thinking);
  qm::net::awaitable<ToolOutcome> execute_tool(const std::string& name, const nlohmann::ordered_json& arguments,
                                               const std::string& task, const StepCallback& on_step,
                                               const ThinkingCallback& on_thinking);
  qm::net::awaitable<RunResult> finish_without_browser(std::string answer, const std::string& task, bool completed);
  void throw_if_aborted() const;
  void throw_if_ended() const;

  AgentRunner& runner_;
  std::optional<std::string> proxy_url_;
  bool require_approval_ = false;
  std::stop_token stop_;
  bool aborted_ = false;
};

}  // namespace taskling
