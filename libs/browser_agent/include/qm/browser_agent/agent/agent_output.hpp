#pragma once
// What the model answers at each step: its reasoning and the actions to take, as structured
// output. The action list is a union built from the tool registry.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qm/browser_agent/agent/chat_model.hpp"
#include "qm/browser_agent/tools/tool_registry.hpp"

namespace qm::browser_agent {

struct AgentAction {
  std::string name;
  nlohmann::json params;  // always an object
};

struct AgentOutput {
  std::string thinking;
  std::string evaluation_previous_goal;
  std::string memory;
  std::string next_goal;
  std::vector<AgentAction> actions;
};

// The output type for a step: {thinking, evaluation_previous_goal, memory, next_goal,
// action: [1..max_actions]}, each action one of `allowed` tools (all of the registry when empty).
// The reader throws OutputMismatch naming what does not fit; more actions than allowed are cut
// to the first max_actions. The registry must outlive the type.
[[nodiscard]] OutputType agent_output_type(const ToolRegistry& registry, int max_actions,
                                           std::vector<std::string> allowed = {});

}  // namespace qm::browser_agent
