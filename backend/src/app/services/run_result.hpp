#pragma once
// What a finished task run hands back: the formatted result object, the browser steps (none for
// a run answered without the browser) and whether the task was completed.

#include <vector>

#include <nlohmann/json.hpp>

#include "app/services/step_record.hpp"

namespace taskling {

struct RunResult {
  nlohmann::ordered_json result;  // summary, outcome and the optional members that have a value
  std::vector<StepRecord> steps;
  bool completed = false;
};

}  // namespace taskling
