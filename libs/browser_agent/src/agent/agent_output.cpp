/*
 * Builds the contract for one model reply: a JSON schema that describes it and a reader that turns
 * the parsed reply into an AgentOutput. Both use the same action list and limit, but the reader is
 * more lenient than the schema: it accepts missing texts and cuts surplus actions. Where it cannot
 * accept a reply it throws OutputMismatch with a text that says what was expected.
 */
#include "qm/browser_agent/agent/agent_output.hpp"

#include <algorithm>

namespace qm::browser_agent {

namespace {

std::string text_field(const nlohmann::ordered_json& json, const char* name) {
  const auto found = json.find(name);
  // A missing or null field reads as empty text, although the schema requires it; another type is
  // an error.
  if (found == json.end() || found->is_null()) return {};
  if (!found->is_string()) throw OutputMismatch(std::string("\"") + name + "\" must be a string");
  return found->get<std::string>();
}

}  // namespace

OutputType agent_output_type(const ToolRegistry& registry, int max_actions, std::vector<std::string> allowed) {
  // An empty list means every registered action, and the reader below captures the filled list.
  if (allowed.empty()) allowed = registry.names();
  nlohmann::ordered_json action_items = registry.action_schema(allowed);
  nlohmann::ordered_json schema{
      {"type", "object"},
      {"properties",
       {{"thinking", {{"type", "string"}, {"description", "your reasoning about the current state and what to do"}}},
        {"evaluation_previous_goal",
         {{"type", "string"}, {"description", "did the previous step achieve its goal? success, failure or unknown, and why"}}},
        {"memory", {{"type", "string"}, {"description", "what to remember for the rest of the task: progress, facts found"}}},
        {"next_goal", {{"type", "string"}, {"description", "the immediate goal of the actions below"}}},
        {"action",
         {{"type", "array"},
          {"description", "the actions to take now, in order"},
          {"items", std::move(action_items)},
          {"minItems", 1},
          {"maxItems", max_actions}}}}},
      {"required", {"thinking", "evaluation_previous_goal", "memory", "next_goal", "action"}},
      {"additionalProperties", false}};

  // The registry is captured by reference and must outlive the returned OutputType; the limit and
  // the names are copied.
  auto reader = [&registry, max_actions, allowed](const nlohmann::ordered_json& json) -> std::any {
    if (!json.is_object()) throw OutputMismatch("the reply must be a JSON object");
    AgentOutput output;
    output.thinking = text_field(json, "thinking");
    output.evaluation_previous_goal = text_field(json, "evaluation_previous_goal");
    output.memory = text_field(json, "memory");
    output.next_goal = text_field(json, "next_goal");
    const auto actions = json.find("action");
    if (actions == json.end() || !actions->is_array() || actions->empty()) {
      throw OutputMismatch("\"action\" must be a list with at least one action");
    }
    for (const auto& item : *actions) {
      // Surplus actions are dropped, not rejected: with a limit of 3 and five items, the last two
      // are not even checked.
      if (static_cast<int>(output.actions.size()) == max_actions) break;
      if (!item.is_object() || item.size() != 1) {
        // Its text is left out: it can carry what the user typed into a secret field.
        throw OutputMismatch("each action must be an object with exactly one member, the action's name");
      }
      // Through the object's own iterator: a binding to *items().begin() would refer into a
      // temporary iterator that is gone by the next line.
      const auto member = item.begin();
      const std::string& name = member.key();
      const auto& params = member.value();
      // A registered action that is not allowed gets the same answer as an unknown one, and the
      // message lists the allowed names only.
      if (registry.find(name) == nullptr || std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
        std::string names;
        for (const auto& known : allowed) names += (names.empty() ? "" : ", ") + known;
        throw OutputMismatch("unknown action \"" + name + "\"; the actions are: " + names);
      }
      // An action without parameters may carry null, which becomes an empty object. Dumping and
      // parsing again converts the ordered JSON to the plain type.
      output.actions.push_back({name, params.is_null() ? nlohmann::json::object() : nlohmann::json::parse(params.dump())});
    }
    return output;
  };
  return OutputType(std::move(schema), std::move(reader));
}

}  // namespace qm::browser_agent
