/*
 * Answers questions about a finished or running agent from its recorded steps in entries_, which
 * nothing here changes. The questions about the outcome all rest on the newest recorded action
 * result, while the list methods walk the steps from oldest to newest and return copies.
 */
#include "qm/browser_agent/agent/agent_history.hpp"

namespace qm::browser_agent {

const ActionResult* AgentHistory::last_result() const {
  // Steps without actions are skipped, so a later step that failed before acting does not hide an
  // earlier result. The pointer leads into entries_ and holds only while the history is unchanged.
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (!entry->actions.empty()) return &entry->actions.back().result;
  }
  return nullptr;
}

bool AgentHistory::is_done() const {
  const ActionResult* last = last_result();
  return last != nullptr && last->is_done;
}

std::optional<bool> AgentHistory::is_successful() const {
  if (!is_done()) return std::nullopt;
  // A finished run whose result leaves success unset counts as successful.
  return last_result()->success.value_or(true);
}

std::optional<std::string> AgentHistory::final_result() const {
  if (!is_done()) return std::nullopt;
  return last_result()->text;
}

std::vector<nlohmann::json> AgentHistory::model_actions() const {
  std::vector<nlohmann::json> actions;
  for (const auto& entry : entries_) {
    for (const auto& executed : entry.actions) {
      actions.push_back({{executed.action.name, executed.action.params},
                         {"interacted_element", executed.interacted_element}});
    }
  }
  return actions;
}

std::vector<AgentThought> AgentHistory::model_thoughts() const {
  std::vector<AgentThought> thoughts;
  for (const auto& entry : entries_) {
    // Steps without model output are skipped, so positions here need not match those in urls().
    if (!entry.output) continue;
    thoughts.push_back({entry.output->thinking, entry.output->evaluation_previous_goal, entry.output->memory,
                        entry.output->next_goal});
  }
  return thoughts;
}

std::vector<std::string> AgentHistory::urls() const {
  std::vector<std::string> urls;
  for (const auto& entry : entries_) urls.push_back(entry.url);
  return urls;
}

std::vector<std::optional<std::string>> AgentHistory::screenshots() const {
  std::vector<std::optional<std::string>> screenshots;
  for (const auto& entry : entries_) screenshots.push_back(entry.screenshot);
  return screenshots;
}

std::vector<std::string> AgentHistory::errors() const {
  std::vector<std::string> errors;
  for (const auto& entry : entries_) {
    // A step's own error comes before those of its actions.
    if (entry.error) errors.push_back(*entry.error);
    for (const auto& executed : entry.actions) {
      if (executed.result.error) errors.push_back(*executed.result.error);
    }
  }
  return errors;
}

}  // namespace qm::browser_agent
