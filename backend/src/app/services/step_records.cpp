/*
 * Builds the step record sent to the client from the browser agent's history, wording the latest
 * action for a reader. _build_step_record takes the last entry of the action, thought, address and
 * screenshot lists and passes the action to _format_action. That function strips the element data,
 * reads the action's name and parameters, and joins a label with one detail, such as an address, a
 * text or an element number. Nothing is kept between calls.
 */
#include "app/services/step_records.hpp"

#include <array>
#include <utility>

#include "app/services/text_util.hpp"

namespace taskling {
namespace {

using nlohmann::json;

// Names are matched exactly and the first match wins. The array size must grow with the rows: more
// than 14 do not compile.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> action_labels = {{
    {"go_to_url", "Navigate to"},
    {"navigate", "Navigate to"},
    {"click_element", "Click"},
    {"input_text", "Type text"},
    {"scroll_down", "Scroll down"},
    {"scroll_up", "Scroll up"},
    {"send_keys", "Press keys"},
    {"go_back", "Go back"},
    {"wait", "Wait"},
    {"done", "Done"},
    {"extract_content", "Read page"},
    {"switch_tab", "Switch tab"},
    {"open_tab", "Open new tab"},
    {"close_tab", "Close tab"},
}};

// The table's label, or the name made readable: scroll_to_text gives "Scroll to text".
std::string action_label(const std::string& name) {
  for (const auto& [action, label] : action_labels) {
    if (action == name) return std::string(label);
  }
  std::string label = ascii_lower(name);
  for (char& c : label) {
    if (c == '_') c = ' ';
  }
  // Only an ASCII letter is raised, and the empty check keeps label[0] valid for an empty name.
  if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = static_cast<char>(label[0] - 'a' + 'A');
  return label;
}

// At most `limit` characters of the text, with "..." when it was longer.
std::string shortened(std::string_view text, std::size_t limit) {
  // The dots come on top of the limit, so a cut at 60 characters yields 63.
  const std::string_view prefix = utf8_prefix(text, limit);
  return std::string(prefix) + (prefix.size() < text.size() ? "..." : "");
}

// Zero, the empty string, false, null, arrays and objects give false. The string "0" gives true,
// since strings are tested only for being empty.
bool nonzero(const json& value) {
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return value.is_boolean() && value.get<bool>();
}

// Maps the agent's empty strings to nothing, so they reach the client as null.
std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string _format_action(const json& action) {
  if (!action.is_object()) return {};
  // A copy, because the history entry is const and erase changes it; params below refers into this
  // copy.
  json remaining = action;
  remaining.erase("interacted_element");
  if (remaining.empty()) return {};
  // This json type sorts its keys, so if several actions remained the alphabetically first would
  // be described.
  const std::string name = remaining.begin().key();
  const json& params = remaining.begin().value();
  const std::string label = action_label(name);
  if (!params.is_object()) return label;

  // Tested before the general text case so that the final answer gets 120 characters and a dash,
  // not 60 and quotes.
  if (name == "done") {
    const std::string text = member_as_text(params, "text");
    return text.empty() ? label : label + " \u2014 " + shortened(text, 120);
  }
  if (const std::string url = member_as_text(params, "url"); !url.empty()) return label + " " + url;
  if (const std::string text = member_as_text(params, "text"); !text.empty()) {
    // What the agent typed may be a password or a code the user gave it.
    if (name == "send_keys" || name == "input_text") return label + " [redacted]";
    return label + " \"" + shortened(text, 60) + "\"";
  }
  // A wait of 3 seconds gives "Wait 3s"; zero falls through to the checks below.
  if (const auto seconds = params.find("seconds"); seconds != params.end() && nonzero(*seconds)) {
    return label + " " + json_as_text(*seconds) + "s";
  }
  // Only null is skipped, because 0 is a usable index.
  if (const auto index = params.find("index"); index != params.end() && !index->is_null()) {
    return label + " element " + json_as_text(*index);
  }
  return label;
}

StepRecord _build_step_record(const qm::browser_agent::AgentHistory& history,
                              std::chrono::system_clock::time_point now) {
  const std::vector<json> actions = history.model_actions();
  const std::vector<qm::browser_agent::AgentThought> thoughts = history.model_thoughts();
  const std::vector<std::string> urls = history.urls();
  const std::vector<std::optional<std::string>> screenshots = history.screenshots();

  StepRecord record;
  record.step_number = static_cast<int>(actions.size());
  // An entry that cannot be read gives an empty string here, while nothing means there was no
  // action yet.
  if (!actions.empty()) record.action = _format_action(actions.back());
  if (!thoughts.empty()) {
    const auto& thought = thoughts.back();
    record.thought = StepThought{non_empty(thought.thinking), non_empty(thought.evaluation_previous_goal),
                                 non_empty(thought.memory), non_empty(thought.next_goal)};
  }
  record.url = urls.empty() ? std::string() : urls.back();
  if (!screenshots.empty()) record.screenshot_b64 = screenshots.back();
  // Counting in microseconds before dividing keeps the fraction: 1500000 becomes 1.5.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  record.timestamp = static_cast<double>(micros) / 1e6;
  return record;
}

}  // namespace taskling
