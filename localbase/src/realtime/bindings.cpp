/*
 * Turns the JSON of a channel join into checked Binding values and matches changes against them.
 * read_bindings finds the list and passes each entry with a fresh id to read_binding, which checks
 * the fields, builds the echo and has the filter parsed. One bad entry throws, so the caller gets
 * no bindings from that join at all.
 */
#include "realtime/bindings.hpp"

#include <cctype>

namespace localbase::realtime {
namespace {

using nlohmann::json;

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 can be where char is signed.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Counts from 0 as the JSON list does: the second entry is postgres_changes[1].
std::string where(std::size_t index) { return "postgres_changes[" + std::to_string(index) + "]"; }

Binding read_binding(const json& entry, std::size_t index, std::int64_t id) {
  if (!entry.is_object()) throw BindingError(where(index) + " must be an object");
  Binding binding{.id = id, .echo = json::object()};
  for (const char* key : {"event", "schema", "table", "filter"}) {
    if (!entry.contains(key) || entry[key].is_null()) continue;
    if (!entry[key].is_string()) throw BindingError(where(index) + "." + key + " must be a text");
    // Copied as sent, before any normalising: "insert" stays lower case in the echo while event
    // becomes INSERT. Other keys of the entry are left out.
    binding.echo[key] = entry[key];
  }
  binding.echo["id"] = id;

  // A missing event becomes empty text and fails the check below, so the field is required.
  binding.event = upper(entry.value("event", std::string()));
  if (binding.event != "*" && binding.event != "INSERT" && binding.event != "UPDATE" && binding.event != "DELETE") {
    throw BindingError(where(index) + ".event must be one of *, INSERT, UPDATE, DELETE");
  }
  binding.schema = entry.value("schema", std::string());
  if (binding.schema.empty()) throw BindingError(where(index) + ".schema is required");
  // Both "*" and a missing table leave table unset, which covers reads as any table.
  if (entry.contains("table") && entry["table"].is_string() && entry["table"] != "*") {
    binding.table = entry["table"].get<std::string>();
  }

  const std::string filter =
      entry.contains("filter") && entry["filter"].is_string() ? entry["filter"].get<std::string>() : std::string();
  try {
    binding.conditions = parse_filter(filter);
  } catch (const FilterSyntaxError& error) {
    throw BindingError(std::string("Error parsing `filter` params: ") + error.what());
  }
  // With schema "*" or no table, covers could match tables with different columns, so conditions
  // are accepted just for one named table.
  if (!binding.conditions.empty() && (!binding.table || binding.schema == "*")) {
    throw BindingError(where(index) + ": a filter needs one schema and one table");
  }
  return binding;
}

}  // namespace

bool Binding::covers(const std::string& change_schema, const std::string& change_table,
                     const std::string& change_kind) const {
  // Comparison is case-sensitive, so change_kind must be upper case. Event "*", schema "public"
  // and no table cover an INSERT into public.orders.
  return (schema == "*" || schema == change_schema) && (!table || *table == change_table) &&
         (event == "*" || event == change_kind);
}

std::vector<Binding> read_bindings(const json& join_payload, const std::function<std::int64_t()>& next_id) {
  std::vector<Binding> bindings;
  // A payload without a config object asks for nothing and is no error; a postgres_changes value
  // of the wrong type is one.
  if (!join_payload.is_object() || !join_payload.contains("config") || !join_payload["config"].is_object()) {
    return bindings;
  }
  const json& config = join_payload["config"];
  if (!config.contains("postgres_changes") || config["postgres_changes"].is_null()) return bindings;
  if (!config["postgres_changes"].is_array()) throw BindingError("config.postgres_changes must be a list");
  const json& entries = config["postgres_changes"];
  // next_id runs before its entry is checked, so an id is used up even when that entry is refused.
  for (std::size_t i = 0; i < entries.size(); ++i) bindings.push_back(read_binding(entries[i], i, next_id()));
  return bindings;
}

}  // namespace localbase::realtime
