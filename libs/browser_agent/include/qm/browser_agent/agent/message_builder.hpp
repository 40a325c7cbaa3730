#pragma once
// The conversation sent to the model at each step: our system prompt (with the caller's extra
// text), and one user message that states the task, the user's later instructions, a condensed
// account of the earlier steps, results meant for this step only, and the browser state with a
// screenshot. Each step is built afresh, so the prompt stays bounded over a long run: old steps
// shrink to one line and only the current screenshot is sent.

#include <optional>
#include <string>
#include <vector>

#include "qm/browser_agent/agent/agent_history.hpp"
#include "qm/browser_agent/agent/chat_model.hpp"
#include "qm/browser_agent/dom/page_state.hpp"

namespace qm::browser_agent {

struct FollowUp {
  int from_step = 0;  // the step at which the model first saw it
  std::string text;
};

struct StepPrompt {
  std::string task;
  std::vector<FollowUp> follow_ups;
  const AgentHistory* history = nullptr;
  const PageState* page = nullptr;  // none when the agent has no tab
  std::vector<TabInfo> tabs;
  std::string current_tab;          // target id
  int step_number = 1;
  int max_steps = 1;
  // Steps older than this many are shortened to one line each.
  int detailed_steps = 10;
  bool use_vision = true;
};

// Our system prompt followed by the caller's extra text.
[[nodiscard]] std::string system_prompt(std::string_view extra);

[[nodiscard]] std::string render_state_text(const StepPrompt& prompt);
[[nodiscard]] std::vector<ChatMessage> build_step_messages(const std::string& system, const StepPrompt& prompt);

}  // namespace qm::browser_agent
