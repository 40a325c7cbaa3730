#pragma once
// What a finished task run hands back: the formatted result object, the browser steps (none for
// a run answered without the browser) and whether the task was completed.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/services/step_record.hpp"

namespace taskling {

// The raw result of a run that ended before the task was done (stopped, or out of steps).
inline constexpr std::string_view not_completed_result = "Task did not complete";

struct RunResult {
  nlohmann::ordered_json result;  // summary, outcome and the optional members that have a value
  std::vector<StepRecord> steps;
  bool completed = false;
};

}  // namespace taskling
