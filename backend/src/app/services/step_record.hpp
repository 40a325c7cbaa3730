#pragma once
// One step of a browser run as the client sees it: sent live as a "step" frame, collected into
// the run's steps, and summarised for the result formatter.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace taskling {

// The agent's reasoning at one step; a member the agent left empty is nothing.
struct StepThought {
  std::optional<std::string> thinking;
  std::optional<std::string> evaluation;
  std::optional<std::string> memory;
  std::optional<std::string> next_goal;
};

struct StepRecord {
  // Actions taken so far in the run; runs ahead of the step count when a step acts several times.
  int step_number = 0;
  std::optional<std::string> action;  // the latest action in words; nothing before the first
  std::optional<StepThought> thought;
  // The page the history holds for the latest step: nothing when it recorded none, the empty
  // string while the history is empty.
  std::optional<std::string> url;
  std::optional<std::string> screenshot_b64;
  double timestamp = 0;  // seconds since the Unix epoch when the step ended
};

namespace detail {
inline nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}
}  // namespace detail

// The wire form: every member present, nothing as null.
[[nodiscard]] inline nlohmann::ordered_json to_json(const StepThought& thought) {
  return {{"thinking", detail::optional_text(thought.thinking)},
          {"evaluation", detail::optional_text(thought.evaluation)},
          {"memory", detail::optional_text(thought.memory)},
          {"next_goal", detail::optional_text(thought.next_goal)}};
}

[[nodiscard]] inline nlohmann::ordered_json to_json(const StepRecord& step) {
  return {{"step_number", step.step_number},
          {"action", detail::optional_text(step.action)},
          {"thought", step.thought ? to_json(*step.thought) : nlohmann::ordered_json(nullptr)},
          {"url", detail::optional_text(step.url)},
          {"screenshot_b64", detail::optional_text(step.screenshot_b64)},
          {"timestamp", step.timestamp}};
}

}  // namespace taskling
