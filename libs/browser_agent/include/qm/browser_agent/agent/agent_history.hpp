#pragma once
// What an agent run did, step by step, and the questions callers ask of it.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qm/browser_agent/agent/agent_output.hpp"
#include "qm/browser_agent/tools/action_result.hpp"

namespace qm::browser_agent {

struct TabInfo {
  std::string target_id;
  std::string url;
  std::string title;
};

struct ExecutedAction {
  AgentAction action;
  ActionResult result;
  // The element the action acted on, as the model saw it ({"index", "tag", "text"}); null for
  // actions without an element.
  nlohmann::json interacted_element;
};

struct StepTimings {
  std::chrono::system_clock::time_point started;
  std::chrono::milliseconds page_state{0};
  std::chrono::milliseconds model{0};
  std::chrono::milliseconds actions{0};
  std::chrono::milliseconds total{0};
};

struct HistoryEntry {
  int step_number = 0;
  std::optional<AgentOutput> output;  // none when the model's reply failed
  std::vector<ExecutedAction> actions;
  std::optional<std::string> error;   // the step's failure (model reply, page state), if any
  std::string url;                    // of the page the step started on
  std::string title;
  std::vector<TabInfo> tabs;
  std::optional<std::string> screenshot;  // PNG, base64; dropped from old entries to bound memory
  StepTimings timings;
};

// One reasoning output, as the model wrote it.
struct AgentThought {
  std::string thinking;
  std::string evaluation_previous_goal;
  std::string memory;
  std::string next_goal;
};

class AgentHistory {
 public:
  [[nodiscard]] const std::vector<HistoryEntry>& entries() const { return entries_; }
  std::vector<HistoryEntry>& entries() { return entries_; }

  // The run ended with the done action.
  [[nodiscard]] bool is_done() const;
  // done's success flag; none while not done.
  [[nodiscard]] std::optional<bool> is_successful() const;
  // done's text; none while not done.
  [[nodiscard]] std::optional<std::string> final_result() const;
  // Every action carried out, in order: {"<name>": {params}, "interacted_element": ...}.
  [[nodiscard]] std::vector<nlohmann::json> model_actions() const;
  // The reasoning of each step that had a model reply.
  [[nodiscard]] std::vector<AgentThought> model_thoughts() const;
  // The page address each step started on.
  [[nodiscard]] std::vector<std::string> urls() const;
  // Each step's screenshot (none where there was none or it was dropped), oldest first.
  [[nodiscard]] std::vector<std::optional<std::string>> screenshots() const;
  // Failures of steps and actions, in order.
  [[nodiscard]] std::vector<std::string> errors() const;
  [[nodiscard]] std::size_t number_of_steps() const { return entries_.size(); }

  // Verdict of the judge on a finished run, when judging was on.
  std::optional<std::string> judgement;

 private:
  [[nodiscard]] const ActionResult* last_result() const;
  std::vector<HistoryEntry> entries_;
};

}  // namespace qm::browser_agent
