/*
 * Keeps the tools an agent may call, describes them as one JSON Schema and checks the parameters
 * of a call against the chosen tool. Names are unique, because add drops an older tool of the same
 * name, and the order of adding is the order in names and in the schema. check_parameters belongs
 * before the handler runs, since it also writes default values into the parameters.
 */
#include "qm/browser_agent/tools/tool_registry.hpp"

#include <algorithm>
#include <stdexcept>

namespace qm::browser_agent {

namespace {

bool has_type(const nlohmann::json& value, std::string_view type) {
  if (type == "string") return value.is_string();
  // A float without a fraction passes as an integer: 3.0 does, 3.5 does not. The value itself is
  // not converted.
  if (type == "integer") return value.is_number_integer() || (value.is_number_float() && value.get<double>() == static_cast<double>(static_cast<long long>(value.get<double>())));
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  if (type == "null") return value.is_null();
  // A type name not listed above accepts any value.
  return true;
}

// Looks at "type" alone, so ranges, enums and nested fields are not examined. A list such as
// ["string", "null"] accepts a value that fits one of its types, and a schema without a type
// accepts everything.
bool matches_type(const nlohmann::json& value, const nlohmann::ordered_json& schema) {
  const auto type = schema.find("type");
  if (type == schema.end()) return true;
  if (type->is_string()) return has_type(value, type->get<std::string>());
  if (type->is_array()) {
    return std::any_of(type->begin(), type->end(), [&](const auto& t) { return has_type(value, t.template get<std::string>()); });
  }
  return true;
}

}  // namespace

void ToolRegistry::add(Tool tool) {
  if (tool.name.empty()) throw std::invalid_argument("a tool needs a name");
  if (!tool.handler) throw std::invalid_argument("tool " + tool.name + " has no handler");
  if (!tool.parameters.is_object() || tool.parameters.value("type", "") != "object") {
    throw std::invalid_argument("tool " + tool.name + ": parameters must be a JSON Schema of type object");
  }
  // check_parameters reads "properties" through a const operator[], which requires the key to
  // exist.
  if (!tool.parameters.contains("properties")) tool.parameters["properties"] = nlohmann::ordered_json::object();
  // Comes after the checks, so a rejected tool leaves an existing one of that name in place. A
  // replacement moves to the end of the order.
  remove(tool.name);
  tools_.push_back(std::move(tool));
}

bool ToolRegistry::remove(std::string_view name) {
  const auto before = tools_.size();
  std::erase_if(tools_, [&](const Tool& tool) { return tool.name == name; });
  return tools_.size() != before;
}

// The pointer refers into the vector, so a later add or remove can invalidate it. An unknown name
// gives nullptr.
const Tool* ToolRegistry::find(std::string_view name) const {
  const auto found = std::find_if(tools_.begin(), tools_.end(), [&](const Tool& tool) { return tool.name == name; });
  return found == tools_.end() ? nullptr : &*found;
}

std::vector<std::string> ToolRegistry::names() const {
  std::vector<std::string> names;
  for (const auto& tool : tools_) names.push_back(tool.name);
  return names;
}

nlohmann::ordered_json ToolRegistry::action_schema() const { return action_schema(names()); }

// The result follows the registry's order, not that of the given names; names without a tool are
// ignored.
nlohmann::ordered_json ToolRegistry::action_schema(const std::vector<std::string>& only) const {
  nlohmann::ordered_json variants = nlohmann::ordered_json::array();
  for (const auto& tool : tools_) {
    if (std::find(only.begin(), only.end(), tool.name) == only.end()) continue;
    // Works on a copy, so the stored tool keeps its own schema.
    nlohmann::ordered_json parameters = tool.parameters;
    parameters["additionalProperties"] = false;
    // Each variant is an object with exactly one key, the tool's name, whose value holds the
    // parameters, as in {"scroll": {"pixels": 300}}.
    variants.push_back({{"type", "object"},
                        {"description", tool.description},
                        {"properties", {{tool.name, parameters}}},
                        {"required", {tool.name}},
                        {"additionalProperties", false}});
  }
  return {{"anyOf", std::move(variants)}};
}

// Returns nothing when the parameters fit, else a message for the caller. Changes params in place,
// and defaults filled in before an error was found remain there.
std::optional<std::string> ToolRegistry::check_parameters(const Tool& tool, nlohmann::json& params) const {
  if (params.is_null()) params = nlohmann::json::object();
  if (!params.is_object()) return "the parameters of " + tool.name + " must be an object";
  const auto& properties = tool.parameters["properties"];
  for (const auto& [name, schema] : properties.items()) {
    const auto given = params.find(name);
    // Null counts as not given: it is replaced by the default if there is one, and otherwise left
    // as it is.
    if (given == params.end() || given->is_null()) {
      if (schema.contains("default")) params[name] = schema["default"];
      continue;
    }
    if (!matches_type(*given, schema)) {
      return tool.name + ": parameter \"" + name + "\" must be of type " + schema.value("type", nlohmann::ordered_json()).dump() + ", got " +
             given->dump();
    }
  }
  // Runs after the defaults are in, so a required parameter that has a default may be left out.
  if (const auto required = tool.parameters.find("required"); required != tool.parameters.end()) {
    for (const auto& name : *required) {
      const auto key = name.get<std::string>();
      if (!params.contains(key) || params[key].is_null()) {
        return tool.name + ": the parameter \"" + key + "\" is required";
      }
    }
  }
  // Unknown names are refused, which brings a misspelled optional parameter to light. Defaults
  // cannot trip this test, as they are added only under known names.
  for (const auto& [name, value] : params.items()) {
    if (!properties.contains(name)) return tool.name + " has no parameter \"" + name + "\"";
  }
  return std::nullopt;
}

}  // namespace qm::browser_agent
