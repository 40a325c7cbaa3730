#pragma once
// Who may receive a row change: whether the row meets a subscription's filter (compared in
// PostgreSQL, as the column's own type), and whether a subscriber may see the row at all, asked
// of PostgreSQL as that subscriber (role and claims of their token), so the grants and row rules
// of the migrations decide exactly as they do for a select.

#include <optional>
#include <string>
#include <vector>

#include "api_caller.hpp"
#include "postgres/connection.hpp"
#include "realtime/change_filter.hpp"
#include "realtime/change_log.hpp"
#include "realtime/published_tables.hpp"

namespace localbase::realtime {

struct RowFacts {
  std::vector<std::string> key;          // the primary key's values, as text, in the table's key order
  std::vector<bool> conditions_met;      // one per condition asked about
};

class ChangeAudience {
 public:
  // `db` is a superuser connection of its own: it becomes each subscriber in turn.
  explicit ChangeAudience(PgConnection& db) : db_(db) {}

  // Why these filter conditions cannot be used on the table (an unknown column, a value the
  // column's type cannot hold), or nothing.
  [[nodiscard]] std::optional<std::string> filter_fault(const PublishedTable& table,
                                                        const std::vector<FilterCondition>& conditions);

  // The row's key and, for each condition, whether the row (JSON text) meets it.
  [[nodiscard]] RowFacts examine(const PublishedTable& table, const std::string& row,
                                 const std::vector<const FilterCondition*>& conditions);

  // For each caller, whether they may select the changed row. A deleted row is no longer there to
  // select: it is put back for the question, in a transaction that is rolled back, so the old row
  // is judged by the same rules, against everything else as it is now.
  [[nodiscard]] std::vector<bool> visible_to(const PublishedTable& table, const Change& change,
                                             const std::vector<std::string>& key,
                                             const std::vector<const ApiCaller*>& callers);

 private:
  PgConnection& db_;
};

}  // namespace localbase::realtime
