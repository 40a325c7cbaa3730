#pragma once
// The postgres_changes bindings of a channel join: which changes (event, schema, table, filter)
// the client wants on the channel, each with the id the server gives it. The join reply echoes
// every binding as it came, in the same order, with its id; change events name the ids they match.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "realtime/change_filter.hpp"

namespace localbase::realtime {

struct Binding {
  std::int64_t id = 0;
  std::string event;                 // "*", "INSERT", "UPDATE" or "DELETE"
  std::string schema;                // a schema, or "*"
  std::optional<std::string> table;  // nothing or "*": every published table of the schema
  std::vector<FilterCondition> conditions;
  nlohmann::json echo;  // the binding as sent (event, schema, table, filter) plus "id"

  // Whether a change of this kind ("INSERT", "UPDATE", "DELETE") to this table is wanted, before
  // the filter is looked at.
  [[nodiscard]] bool covers(const std::string& change_schema, const std::string& change_table,
                            const std::string& change_kind) const;
};

class BindingError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The bindings of a join payload ({"config": {"postgres_changes": [...]}}), in order; none when it
// asks for none. Throws BindingError saying which binding is wrong and why.
[[nodiscard]] std::vector<Binding> read_bindings(const nlohmann::json& join_payload,
                                                 const std::function<std::int64_t()>& next_id);

}  // namespace localbase::realtime
