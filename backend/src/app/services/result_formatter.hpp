#pragma once
// Turns a run's raw answer into the result object the interface shows. Short answers are wrapped
// as they are; longer ones are rewritten by the model into a TaskResultSchema, and when that is
// not possible the plain wrapping is used, so formatting never fails a run.

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/services/step_record.hpp"
#include "qm/net/asio.hpp"

namespace taskling {

// Never throws. Once a stop is requested on `stop` (before or during the model's call), the plain
// wrapping is used.
[[nodiscard]] qm::net::awaitable<nlohmann::ordered_json> format_task_result(std::string raw_result,
                                                                           std::string instruction,
                                                                           std::vector<StepRecord> steps,
                                                                           bool completed,
                                                                           std::optional<std::string> proxy_url,
                                                                           std::stop_token stop = {});

// The step lines given to the model: one per step of the last 15.
[[nodiscard]] std::string _summarize_steps(const std::vector<StepRecord>& steps);

}  // namespace taskling
