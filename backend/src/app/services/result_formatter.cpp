/*
 * Turns a run's raw answer into a result object, by a model call when the answer is long enough
 * and by plain wrapping otherwise. format_task_result builds one request from the instruction, the
 * completion flag, the raw text and the latest steps, and asks for a structured reply. A short
 * answer, a requested stop or an exception from the call leads to simple_result, which fills in
 * just summary and outcome.
 */
#include "app/services/result_formatter.hpp"

#include <algorithm>

#include "app/llm/factory.hpp"
#include "app/llm/text.hpp"
#include "app/services/task_result_schema.hpp"
#include "qm/log.hpp"

namespace taskling {

namespace agent = qm::browser_agent;
using nlohmann::ordered_json;

namespace {

const qm::log::Logger log{"app.services.result_formatter"};

// Below this many characters an answer is shown as it is: rewriting it would add nothing.
constexpr std::size_t min_length_for_model = 80;
// Bounds the step history in the request, so a long run does not make the prompt grow without end.
constexpr std::size_t max_steps_shown = 15;

constexpr std::string_view formatter_prompt =
    "You are a result formatter. Given a browser automation task's instruction, raw output, and step history, "
    "produce a structured result object.\n"
    "\n"
    "Rules:\n"
    "- summary: Write a well-formatted markdown summary. Use **bold** for key values, bullet lists for multiple "
    "items, and [links](url) for URLs. Make it easy to scan. Keep it concise but include all the important "
    "information from the raw output. Do NOT repeat data that goes in the data field.\n"
    "- outcome: \"success\" if the task was fully accomplished, \"partial\" if some but not all items were done, "
    "\"failed\" if the goal could not be achieved.\n"
    "- completed_items / pending_items: Only when the task had multiple discrete sub-tasks.\n"
    "- data: ALWAYS populate this when the raw output mentions specific items, results, names, numbers, prices, "
    "titles, URLs, or any other concrete information. Each object must have consistent keys. Extract as much "
    "structured data as possible from the raw output. Example: if the agent found videos, each row should have "
    "title, views, type, etc.\n"
    "- source_url: The primary URL where the result was obtained. Always include if available.\n";

// Knows no "partial": the outcome follows the completed flag alone. An empty answer gets the
// summary "Task completed" even when that flag is false.
ordered_json simple_result(std::string_view trimmed_raw, bool completed) {
  return {{"summary", trimmed_raw.empty() ? "Task completed" : std::string(trimmed_raw)},
          {"outcome", completed ? "success" : "failed"}};
}

// Used both for the loop's start and for the count stated in the prompt, so the two agree.
std::size_t steps_shown(const std::vector<StepRecord>& steps) { return std::min(steps.size(), max_steps_shown); }

}  // namespace

std::string _summarize_steps(const std::vector<StepRecord>& steps) {
  std::string lines;
  // With 20 steps this starts at index 5 and covers the last 15; with 3 steps it starts at 0. The
  // count shown is never above the size, so the unsigned subtraction cannot wrap.
  for (std::size_t i = steps.size() - steps_shown(steps); i < steps.size(); ++i) {
    const StepRecord& step = steps[i];
    const std::string goal = step.thought ? step.thought->next_goal.value_or("") : "";
    std::string line = "- Step " + std::to_string(step.step_number) + ": " + step.action.value_or("");
    if (!goal.empty()) line += " (goal: " + goal + ")";
    if (step.url && !step.url->empty()) line += " [url: " + *step.url + "]";
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  return lines;
}

qm::net::awaitable<ordered_json> format_task_result(std::string raw_result, std::string instruction,
                                                    std::vector<StepRecord> steps, bool completed,
                                                    std::optional<std::string> proxy_url, std::stop_token stop) {
  // A view into raw_result, which lives in the coroutine's frame. It is read again after the model
  // call, so raw_result must not be moved or changed before the last return.
  const std::string_view trimmed = trim_white_space(raw_result);
  // Length is counted on the trimmed text, so padding alone never causes a model call. An answer
  // of exactly 80 characters does go to the model.
  if (count_characters(trimmed) < min_length_for_model || stop.stop_requested()) {
    co_return simple_result(trimmed, completed);
  }

  try {
    std::unique_ptr<agent::ChatModel> model = build_llm(proxy_url, stop);
    const std::string request = "Task instruction:\n" + instruction + "\n\nTask completed: " +
                                (completed ? "True" : "False") + "\n\nRaw agent output:\n" + raw_result +
                                "\n\nStep history (last " + std::to_string(steps_shown(steps)) + " steps):\n" +
                                _summarize_steps(steps);
    std::vector<agent::ChatMessage> messages = {agent::SystemMessage{std::string(formatter_prompt)},
                                                agent::UserMessage{request}};
    const auto reply = co_await model->invoke_structured<TaskResultSchema>(std::move(messages));
    co_return reply.value.to_json();
  } catch (const std::exception& error) {
    // A stop requested during the call may surface as an exception; it is logged as information
    // because it is an expected ending, not a failure.
    if (stop.stop_requested()) {
      log.info("Result formatting stopped, returning raw result");
    } else {
      log.error("Result formatting failed, returning raw result: %s", error.what());
    }
  }
  co_return simple_result(trimmed, completed);
}

}  // namespace taskling
