#pragma once
// The agent loop: each step reads the current tab, asks the model what to do, carries out its
// actions and records the step, until the model calls done, the caller stops the agent, the step
// limit is reached or too many steps in a row have failed.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qm/browser_agent/agent/agent_history.hpp"
#include "qm/browser_agent/agent/chat_model.hpp"
#include "qm/browser_agent/agent/message_builder.hpp"
#include "qm/browser_agent/dom/page_state.hpp"
#include "qm/browser_agent/tools/tool_registry.hpp"
#include "qm/net/asio.hpp"

namespace qm::browser_agent {

class BrowserSession;

struct AgentSettings {
  int max_actions_per_step = 3;
  // Appended to our system prompt under its own heading.
  std::string extend_system_prompt;
  // Failed steps in a row that are tolerated; one more ends the run. A step fails when the
  // model's reply fails or does not fit, or when one of its actions fails. 0: the first failed
  // step ends the run — except that a failed action's error is always shown to the model in
  // one more step first (a click that missed is something the model can put right); when that
  // step fails too, the run ends.
  int max_failures = 3;
  // On: after a run that ended with done, the model judges once whether the task was really
  // achieved (AgentHistory::judgement). Off: nothing judges a finished run.
  bool use_judge = false;
  bool use_vision = true;
  PageStateOptions page_state;
  // Steps older than this many appear shortened in the prompt.
  int detailed_history_steps = 10;
  // History entries older than this many drop their screenshot, so that a long run's memory
  // stays bounded.
  int screenshots_kept = 5;
};

class Agent {
 public:
  // Called with the agent before and after every step, and awaited.
  using Hook = std::function<net::awaitable<void>(Agent&)>;

  Agent(std::string task, std::shared_ptr<ChatModel> model, BrowserSession& browser, ToolRegistry tools,
        AgentSettings settings = {});
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Runs at most max_steps steps and returns the history. Throws only for failures of the
  // framework itself; failures of the model, the page or actions are recorded in the history.
  net::awaitable<AgentHistory> run(int max_steps, Hook on_step_start = {}, Hook on_step_end = {});

  // A follow-up instruction from the user: part of the prompt from the next step on.
  void add_new_task(std::string text);
  // Ends the run before its next action or step; run() then returns normally.
  void stop() { stop_requested_ = true; }
  [[nodiscard]] bool stop_requested() const { return stop_requested_; }

  [[nodiscard]] const AgentHistory& history() const { return history_; }
  [[nodiscard]] const std::string& task() const { return task_; }
  [[nodiscard]] ToolRegistry& tools() { return tools_; }
  [[nodiscard]] BrowserSession& browser() { return browser_; }
  [[nodiscard]] ChatModel& model() { return *model_; }
  [[nodiscard]] const AgentSettings& settings() const { return settings_; }
  [[nodiscard]] int consecutive_failures() const { return consecutive_failures_; }

 private:
  // False when a stop cut the model's call short: the step did nothing and is not recorded.
  net::awaitable<bool> step(int step_number, int max_steps);
  net::awaitable<void> run_actions(const AgentOutput& output, const PageState* state, HistoryEntry& entry);
  net::awaitable<ActionResult> run_action(const AgentAction& action, const PageState* state);
  net::awaitable<void> judge();
  std::vector<TabInfo> tabs() const;

  std::string task_;
  std::shared_ptr<ChatModel> model_;
  BrowserSession& browser_;
  ToolRegistry tools_;
  AgentSettings settings_;
  std::string system_prompt_;
  AgentHistory history_;
  std::vector<FollowUp> follow_ups_;
  std::vector<std::string> pending_follow_ups_;
  std::set<dom::ElementRef> previous_elements_;
  std::string previous_target_;
  std::uint64_t previous_navigations_ = 0;
  int consecutive_failures_ = 0;
  bool action_error_unseen_ = false;  // the last step failed in an action the model has not been told of
  bool stop_requested_ = false;
};

}  // namespace qm::browser_agent
