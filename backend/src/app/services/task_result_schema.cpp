/*
 * Moves a task result between JSON and a struct, and supplies the schema that tells the model what
 * to write. An answer is checked again on reading, member by member, and the first misfit throws
 * OutputMismatch, so a partly filled result is never returned. A missing optional member and a
 * null one both become an empty optional, which is left out again on writing.
 */
#include "app/services/task_result_schema.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "qm/browser_agent/agent/chat_model.hpp"

namespace taskling {

using nlohmann::ordered_json;
using qm::browser_agent::OutputMismatch;

namespace {

// Shared by the schema's enum and the check in from_json(), so what the model is told and what is
// accepted cannot drift apart.
constexpr std::array<std::string_view, 3> outcomes = {"success", "partial", "failed"};

// Wraps a schema so that null is allowed too and is the default. The model may then write null or
// leave the member out; optional_member() reads both alike.
ordered_json nullable(ordered_json schema, std::string_view description) {
  return {{"description", description}, {"anyOf", {std::move(schema), {{"type", "null"}}}}, {"default", nullptr}};
}

// The member's value, or nothing when it is missing or null.
const ordered_json* optional_member(const ordered_json& json, const char* name) {
  // The pointer refers into the caller's JSON, so it must not outlive it.
  const auto found = json.find(name);
  return found == json.end() || found->is_null() ? nullptr : &*found;
}

// A null counts as missing here, while an empty string passes.
std::string required_text(const ordered_json& json, const char* name) {
  const ordered_json* value = optional_member(json, name);
  if (value == nullptr) throw OutputMismatch(std::string("the result has no \"") + name + "\"");
  if (!value->is_string()) throw OutputMismatch(std::string("\"") + name + "\" must be a string, not " + value->type_name());
  return value->get<std::string>();
}

// An absent list gives nullopt and an empty array gives an empty list, and the two stay distinct
// through to_json().
std::optional<std::vector<std::string>> optional_texts(const ordered_json& json, const char* name) {
  const ordered_json* value = optional_member(json, name);
  if (value == nullptr) return std::nullopt;
  if (!value->is_array()) throw OutputMismatch(std::string("\"") + name + "\" must be an array of strings or null");
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < value->size(); ++i) {
    if (!(*value)[i].is_string()) {
      // The index counts from zero: ["a", 3] under "completed_items" is refused with a message
      // naming "completed_items"[1].
      throw OutputMismatch(std::string("\"") + name + "\"[" + std::to_string(i) + "] must be a string, not " +
                           (*value)[i].type_name());
    }
    texts.push_back((*value)[i].get<std::string>());
  }
  return texts;
}

}  // namespace

ordered_json TaskResultSchema::json_schema() {
  const ordered_json texts = {{"type", "array"}, {"items", {{"type", "string"}}}};
  // In nlohmann's braces a list made up of pairs that start with a string becomes an object, any
  // other list an array. So "required" is an array of two names, and "properties" an object.
  return {
      {"title", "TaskResultSchema"},
      {"type", "object"},
      {"properties",
       {{"summary",
         {{"description",
           "Well-formatted markdown summary of the result. Use bold, lists, and links to make it scannable."},
          {"type", "string"}}},
        {"outcome", {{"type", "string"}, {"enum", outcomes}}},
        {"completed_items",
         nullable(texts, "Sub-tasks that were accomplished. Only include when the task had multiple discrete items.")},
        {"pending_items", nullable(texts, "Sub-tasks that were NOT accomplished. Only include for partial outcome.")},
        {"data", nullable({{"type", "array"}, {"items", {{"type", "object"}}}},
                          "Structured extracted data as an array of objects with consistent keys. Only include when "
                          "the task involved data extraction.")},
        {"source_url", nullable({{"type", "string"}}, "The primary URL where the result was obtained.")}}},
      {"required", {"summary", "outcome"}},
  };
}

TaskResultSchema TaskResultSchema::from_json(const ordered_json& json) {
  if (!json.is_object()) throw OutputMismatch(std::string("the result must be an object, not ") + json.type_name());
  TaskResultSchema result;
  result.summary = required_text(json, "summary");
  result.outcome = required_text(json, "outcome");
  // The comparison is exact: "Success" or " success" is refused.
  if (std::ranges::find(outcomes, result.outcome) == outcomes.end()) {
    throw OutputMismatch("\"outcome\" must be \"success\", \"partial\" or \"failed\", not \"" + result.outcome + "\"");
  }
  result.completed_items = optional_texts(json, "completed_items");
  result.pending_items = optional_texts(json, "pending_items");
  if (const ordered_json* data = optional_member(json, "data")) {
    if (!data->is_array()) throw OutputMismatch("\"data\" must be an array of objects or null");
    // Set before the loop, so that an empty array yields a present list without rows rather than
    // no data.
    result.data.emplace();
    for (std::size_t i = 0; i < data->size(); ++i) {
      if (!(*data)[i].is_object()) {
        throw OutputMismatch("\"data\"[" + std::to_string(i) + "] must be an object, not " + (*data)[i].type_name());
      }
      // Rows are kept as they came; that their keys agree, as the schema asks, is not checked.
      result.data->push_back((*data)[i]);
    }
  }
  if (const ordered_json* source_url = optional_member(json, "source_url")) {
    if (!source_url->is_string()) throw OutputMismatch("\"source_url\" must be a string or null");
    result.source_url = source_url->get<std::string>();
  }
  return result;
}

ordered_json TaskResultSchema::to_json() const {
  // ordered_json keeps the order of insertion, so the summary and the outcome come first in the
  // output.
  ordered_json json = {{"summary", summary}, {"outcome", outcome}};
  if (completed_items) json["completed_items"] = *completed_items;
  if (pending_items) json["pending_items"] = *pending_items;
  if (data) json["data"] = *data;
  if (source_url) json["source_url"] = *source_url;
  return json;
}

}  // namespace taskling
