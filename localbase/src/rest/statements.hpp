#pragma once
// SQL for the tables interface, built from a parsed request and the catalogue's description of
// the table or function. Identifiers appear only after they were found in the catalogue, and
// then quoted; every value from the request travels as a parameter. Each statement answers one
// row with the JSON text of the result ("body") and the number of rows ("rows").

#include <string>
#include <string_view>
#include <vector>

#include "postgres/connection.hpp"
#include "rest/query.hpp"
#include "rest/schema_cache.hpp"

namespace localbase {

struct Statement {
  std::string sql;
  std::vector<PgParam> params;
};

// "name" with inner quotes doubled.
[[nodiscard]] std::string quote_identifier(std::string_view name);

[[nodiscard]] Statement select_statement(const TableInfo& table, const RestQuery& query);
// The number of rows the filters match, for Prefer: count=exact.
[[nodiscard]] Statement count_statement(const TableInfo& table, const RestQuery& query);

// `rows` is the request body: a JSON object or an array of objects. The columns are the query's
// "columns" when given, else the keys of the objects. With `returning` false the statement
// answers only the row count.
[[nodiscard]] Statement insert_statement(const TableInfo& table, const RestQuery& query, const std::string& rows_json,
                                         const std::vector<std::string>& columns, bool returning);
// `changes` is a JSON object of column values.
[[nodiscard]] Statement update_statement(const TableInfo& table, const RestQuery& query, const std::string& changes_json,
                                         const std::vector<std::string>& columns, bool returning);
[[nodiscard]] Statement delete_statement(const TableInfo& table, const RestQuery& query, bool returning);

// Calls a function with named arguments taken from a JSON object (`arguments_json`) whose keys
// are `given` (already matched to the function's argument names).
[[nodiscard]] Statement call_statement(const FunctionInfo& function, const std::vector<std::string>& given,
                                       const std::string& arguments_json);

// The overload whose arguments the keys name, with every other argument defaulted. Throws
// RestError (404, PGRST202) when there is none.
[[nodiscard]] const FunctionInfo& choose_function(const SchemaCache& schema, std::string_view name,
                                                  const std::vector<std::string>& given);

}  // namespace localbase
