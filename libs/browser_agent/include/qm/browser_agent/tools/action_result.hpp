#pragma once
// What an action reports back to the agent.

#include <optional>
#include <string>

namespace qm::browser_agent {

// How long the agent keeps an action's text in front of the model.
enum class Retention {
  memory,     // in the agent's history for every later step
  next_step,  // shown in the next step only (page extracts, one-time secrets)
};

struct ActionResult {
  std::string text;  // for the model; may be empty
  Retention retention = Retention::memory;
  // Set when the action failed; the text says what went wrong and what to try instead. A failed
  // action counts toward the agent's failure tolerance.
  std::optional<std::string> error;
  bool is_done = false;            // the run is finished (the done action)
  std::optional<bool> success;     // with is_done: whether the task succeeded

  [[nodiscard]] static ActionResult kept(std::string text) { return {.text = std::move(text)}; }
  [[nodiscard]] static ActionResult once(std::string text) {
    return {.text = std::move(text), .retention = Retention::next_step};
  }
  [[nodiscard]] static ActionResult failure(std::string message) { return {.error = std::move(message)}; }
};

}  // namespace qm::browser_agent
