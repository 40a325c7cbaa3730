#pragma once
// The structured result of a task as the model is asked to write it, and as the interface shows
// it: a Markdown summary, the outcome, done and open items, extracted data rows and the source.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace taskling {

struct TaskResultSchema {
  std::string summary;
  std::string outcome;  // "success", "partial" or "failed"
  std::optional<std::vector<std::string>> completed_items;
  std::optional<std::vector<std::string>> pending_items;
  std::optional<std::vector<nlohmann::ordered_json>> data;  // each an object
  std::optional<std::string> source_url;

  [[nodiscard]] static nlohmann::ordered_json json_schema();
  // Members not in the schema are dropped. Throws qm::browser_agent::OutputMismatch naming the
  // member that does not fit.
  [[nodiscard]] static TaskResultSchema from_json(const nlohmann::ordered_json& json);
  // The result object: absent members are left out rather than written as null.
  [[nodiscard]] nlohmann::ordered_json to_json() const;
};

}  // namespace taskling
