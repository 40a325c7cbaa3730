/*
 * Puts each question about a change to PostgreSQL as generated SQL, all on the one connection db_.
 * filter_fault tries filter values against the column types beforehand; examine then reads one
 * changed row out of its JSON text, giving its key and a verdict per condition. visible_to takes
 * that key and looks the row up again while acting as each caller in turn. The SQL builders at the
 * top share a convention: values travel as numbered parameters, and only quoted names and catalog
 * type names become part of the statement.
 */
#include "realtime/change_audience.hpp"

#include <nlohmann/json.hpp>

#include "qm/log.hpp"

namespace localbase::realtime {
namespace {

const qm::log::Logger logger("localbase.realtime");

// A row rule that takes this long is broken; the event loop must not wait on it.
constexpr const char* check_time_limit = "set local statement_timeout = '5s'";

// The parameter is a placeholder such as "$1", not the JSON itself. Columns missing from the JSON
// come out null, and the alias r is what the other builders refer to.
std::string row_of(const PublishedTable& table, const std::string& parameter) {
  return "jsonb_populate_record(null::" + table.sql_name + ", " + parameter + "::jsonb) as r";
}

// For an integer column age, operator gt and parameter 2 this gives coalesce(r."age" >
// $2::integer, false)::text. The coalesce turns a comparison with null into false, so a row whose
// column is null meets no condition on it, not even neq.
std::string condition_sql(const PublishedColumn& column, const FilterCondition& condition, int parameter) {
  const std::string value = "$" + std::to_string(parameter);
  const std::string target = "r." + quote_identifier(column.name);
  if (condition.op == FilterOperator::in) {
    return "coalesce(" + target + " = any(array(select e.v::" + column.sql_type + " from jsonb_array_elements_text(" +
           value + "::jsonb) as e(v))), false)::text";
  }
  return "coalesce(" + target + " " + std::string(sql_operator(condition.op)) + " " + value + "::" + column.sql_type +
         ", false)::text";
}

// A list goes as one JSON array that the SQL unpacks again, so a condition takes exactly one
// parameter however many values it has. The other operators need at least one value here, which
// parse_condition provides.
PgParam condition_value(const FilterCondition& condition) {
  if (condition.op == FilterOperator::in) return nlohmann::json(condition.values).dump();
  return condition.values.front();
}

// The statement that puts a deleted row back (while triggers and foreign keys sleep, in a
// transaction that is rolled back).
std::string restore_sql(const PublishedTable& table) {
  std::string columns;
  for (const auto& column : table.columns) {
    // PostgreSQL refuses explicit values for generated columns and computes them itself on insert.
    if (column.generated) continue;
    columns += (columns.empty() ? "" : ", ") + quote_identifier(column.name);
  }
  // Overriding system value lets identity columns take their old values back. If the key has been
  // inserted again since, the conflict clause keeps the present row instead of failing.
  return "insert into " + table.sql_name + " (" + columns + ") overriding system value select " + columns + " from " +
         row_of(table, "$1") + " on conflict do nothing";
}

// Parameters follow the order of primary_key, the same order in which examine fills facts.key. A
// key of two columns a and b becomes t."a" = $1::... and t."b" = $2::....
std::string exists_sql(const PublishedTable& table) {
  std::string condition;
  for (std::size_t i = 0; i < table.primary_key.size(); ++i) {
    const auto* column = table.column(table.primary_key[i]);
    condition += (i ? " and " : "") + std::string("t.") + quote_identifier(column->name) + " = $" +
                 std::to_string(i + 1) + "::" + column->sql_type;
  }
  return "select exists (select 1 from " + table.sql_name + " as t where " + condition + ")::text as visible";
}

}  // namespace

std::optional<std::string> ChangeAudience::filter_fault(const PublishedTable& table,
                                                        const std::vector<FilterCondition>& conditions) {
  for (const auto& condition : conditions) {
    const auto* column = table.column(condition.column);
    if (!column) return "the table " + table.sql_name + " has no column \"" + condition.column + "\"";
    for (const auto& value : condition.values) {
      // The cast is the test: "abc" for an integer column fails here, when it can still be
      // reported, rather than later inside examine.
      try {
        (void)db_.exec("select $1::" + column->sql_type, {value});
      } catch (const PgFailure& failure) {
        return "\"" + value + "\" is not a value of column " + column->name + " (" + column->sql_type +
               "): " + failure.message();
      }
    }
  }
  return std::nullopt;
}

RowFacts ChangeAudience::examine(const PublishedTable& table, const std::string& row,
                                 const std::vector<const FilterCondition*>& conditions) {
  std::string select;
  for (std::size_t i = 0; i < table.primary_key.size(); ++i) {
    select += (i ? ", " : "") + std::string("r.") + quote_identifier(table.primary_key[i]) + "::text as k" +
              std::to_string(i);
  }
  std::vector<PgParam> parameters = {row};
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    // Conditions were checked against the table when the subscriber joined.
    const auto* column = table.column(conditions[i]->column);
    // The row is $1, so the size after this push is the condition's own placeholder number:
    // conditions 0 and 1 use $2 and $3 and come back as c0 and c1.
    parameters.push_back(condition_value(*conditions[i]));
    select += ", " + condition_sql(*column, *conditions[i], static_cast<int>(parameters.size())) + " as c" +
              std::to_string(i);
  }
  const auto result = db_.exec("select " + select + " from " + row_of(table, "$1"), parameters);
  RowFacts facts;
  for (std::size_t i = 0; i < table.primary_key.size(); ++i) {
    facts.key.push_back(result.get(0, "k" + std::to_string(i)).value_or(""));
  }
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    facts.conditions_met.push_back(result.get(0, "c" + std::to_string(i)) == "true");
  }
  return facts;
}

std::vector<bool> ChangeAudience::visible_to(const PublishedTable& table, const Change& change,
                                             const std::vector<std::string>& key,
                                             const std::vector<const ApiCaller*>& callers) {
  // Everyone starts as not allowed, so a caller whose check fails or is never reached receives
  // nothing.
  std::vector<bool> visible(callers.size(), false);
  const std::vector<PgParam> key_parameters(key.begin(), key.end());
  const std::string exists = exists_sql(table);
  // A failing check (a row rule that errs for one subscriber) spoils the transaction: that
  // subscriber is left out and the rest are asked in a fresh one.
  std::size_t next = 0;
  // The position outlives each transaction. With four callers and a failure at index 1, the first
  // pass settles 0, the second starts at 2 and settles 2 and 3.
  while (next < callers.size()) {
    Transaction transaction(db_);
    try {
      db_.exec(check_time_limit);
      if (change.kind == "DELETE") {
        // This and the insert must run before the first caller's role is taken on, since that role
        // would lack the rights for them.
        db_.exec("set local session_replication_role = replica");
        db_.exec(restore_sql(table), {change.row()});
      }
    } catch (const PgFailure& failure) {
      logger.warning("Cannot judge who may see a deleted row of %s: %s", table.sql_name, failure.message());
      // Callers settled in an earlier pass keep their answers; the rest stay false.
      return visible;
    }
    try {
      for (; next < callers.size(); ++next) {
        const ApiCaller& caller = *callers[next];
        // The privilege question names its role explicitly, so it does not depend on the role in
        // force. Role and claims are set for this transaction only, and each caller overwrites
        // those of the one before.
        const auto allowed = db_.exec(
            "select has_table_privilege($1, $2::regclass, 'SELECT')::text as allowed, "
            "set_config('role', $1, true), set_config('request.jwt.claims', $3, true)",
            {caller.role, table.sql_name, caller.claims.dump()});
        // A missing grant is answered here without an error; running the select instead would fail
        // and cost a new transaction.
        if (allowed.get(0, "allowed") != "true") continue;
        visible[next] = db_.exec(exists, key_parameters).get(0, "visible") == "true";
      }
    } catch (const PgFailure& failure) {
      logger.warning("Cannot tell whether a subscriber may see a change of %s: %s", table.sql_name, failure.message());
      // Steps past the caller that failed; otherwise the next pass would ask the same one again
      // without end.
      ++next;
    }
  }
  return visible;
}

}  // namespace localbase::realtime
