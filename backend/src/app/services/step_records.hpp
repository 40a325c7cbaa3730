#pragma once
// Step records built from the agent's history, with each action worded for the user: what it did
// and where, but never what it typed.

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "app/services/step_record.hpp"
#include "qm/browser_agent/agent/agent_history.hpp"

namespace taskling {

// One entry of the history's action list ({"<action>": {params}, "interacted_element": ...}) in
// words: "Click element 3", "Navigate to https://...", "Type text [redacted]", "Done — ...".
[[nodiscard]] std::string _format_action(const nlohmann::json& action);

// The record of the latest step of the history, stamped with `now`.
[[nodiscard]] StepRecord _build_step_record(const qm::browser_agent::AgentHistory& history,
                                            std::chrono::system_clock::time_point now);

}  // namespace taskling
