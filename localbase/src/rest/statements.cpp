/*
 * Builds the SQL text and parameter list for reading, counting, writing and calling functions.
 * Each builder collects values in a Parameters object, which answers the placeholder to splice
 * into the text, and hands the list over at the end. Reads and writes that return rows are wrapped
 * by as_json(), so the service finds the same fields, body, rows and first, in one row. Column
 * names are checked against the table before they are quoted; an unknown one ends the build with a
 * RestError.
 */
#include "rest/statements.hpp"

#include <algorithm>

#include "rest/rest_error.hpp"

namespace localbase {
namespace {

// The parameters of one statement; add() answers the placeholder to put in the text.
class Parameters {
 public:
  // Numbers start at 1 and follow the order of the calls, so a placeholder belongs to its value
  // wherever it lands in the text.
  std::string add(PgParam value) {
    values_.push_back(std::move(value));
    return "$" + std::to_string(values_.size());
  }
  // Moves the list out, so it has to be the last call, after every clause has added its values.
  std::vector<PgParam> take() { return std::move(values_); }

 private:
  std::vector<PgParam> values_;
};

std::string table_reference(const TableInfo& table) { return "\"public\"." + quote_identifier(table.name); }

// For names from the query string: the answer copies PostgreSQL's own code for an undefined
// column, 42703. Names from a body go through body_column() and get PGRST204 instead.
const std::string& known_column(const TableInfo& table, const std::string& column) {
  if (!table.has_column(column)) {
    throw RestError(400, "42703", "column " + table.name + "." + column + " does not exist",
                    std::nullopt, "Check the column name; it must be one of the table's columns");
  }
  return column;
}

// Columns stay unqualified because the list is used both on the table itself and on the
// _lb_written rows of a write.
std::string select_list(const TableInfo& table, const std::vector<SelectItem>& items) {
  if (items.empty()) return "*";
  std::string list;
  for (const auto& item : items) {
    if (!list.empty()) list += ", ";
    if (item.column == "*") {
      list += "*";
      continue;
    }
    list += quote_identifier(known_column(table, item.column));
    if (!item.alias.empty()) list += " as " + quote_identifier(item.alias);
  }
  return list;
}

// Elements of a PostgreSQL array literal, each quoted, for "in" lists passed as one parameter.
std::string array_literal(const std::vector<std::string>& values) {
  std::string text = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    text += '"';
    for (char c : values[i]) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + "}";
}

// The column is qualified with its table because an update also has _lb_body in scope, with the
// same column names.
std::string condition(const TableInfo& table, const Filter& filter, Parameters& parameters) {
  const std::string column = table_reference(table) + "." + quote_identifier(known_column(table, filter.column));
  std::string text;
  switch (filter.op) {
    case FilterOp::eq: text = column + " = " + parameters.add(filter.value); break;
    case FilterOp::neq: text = column + " <> " + parameters.add(filter.value); break;
    case FilterOp::gt: text = column + " > " + parameters.add(filter.value); break;
    case FilterOp::gte: text = column + " >= " + parameters.add(filter.value); break;
    case FilterOp::lt: text = column + " < " + parameters.add(filter.value); break;
    case FilterOp::lte: text = column + " <= " + parameters.add(filter.value); break;
    case FilterOp::like: text = column + " like " + parameters.add(filter.value); break;
    case FilterOp::ilike: text = column + " ilike " + parameters.add(filter.value); break;
    case FilterOp::in: text = column + " = any(" + parameters.add(array_literal(filter.values)) + ")"; break;
    // The parser admits only these four words.
    case FilterOp::is: text = column + " is " + filter.value; break;
  }
  // A comparison with a null column is null, and so is its negation, so such a row is left out
  // either way.
  return filter.negated ? "not (" + text + ")" : text;
}

// Without filters the clause is empty and the statement covers every row the role may reach.
std::string where_clause(const TableInfo& table, const RestQuery& query, Parameters& parameters) {
  std::string clause;
  for (const auto& filter : query.filters) {
    clause += clause.empty() ? " where " : " and ";
    clause += condition(table, filter, parameters);
  }
  return clause;
}

std::string order_clause(const TableInfo& table, const RestQuery& query) {
  std::string clause;
  for (const auto& term : query.order) {
    clause += clause.empty() ? " order by " : ", ";
    clause += quote_identifier(known_column(table, term.column)) + (term.descending ? " desc" : " asc");
    // Left out when the request does not say; PostgreSQL then puts nulls last for asc and first
    // for desc.
    if (term.nulls_first) clause += *term.nulls_first ? " nulls first" : " nulls last";
  }
  return clause;
}

std::string paging_clause(const RestQuery& query, Parameters& parameters) {
  std::string clause;
  if (query.limit) clause += " limit " + parameters.add(std::to_string(*query.limit)) + "::bigint";
  if (query.offset) clause += " offset " + parameters.add(std::to_string(*query.offset)) + "::bigint";
  return clause;
}

// The JSON array of the rows of `source`, their number, and the first row alone.
std::string as_json(const std::string& source) {
  // Aggregates without "group by" answer exactly one row even for an empty source, so reading row
  // 0 works. In that case body is [], rows is 0 and first is null.
  return "select coalesce(json_agg(_lb_row), '[]')::text as body, count(*) as rows, "
         "(json_agg(_lb_row) -> 0)::text as first from (" +
         source + ") _lb_row";
}

// The write runs in a "with" part and the select list is applied to the rows it returns.
// "returning" names the table because a bare * in an update would also bring in the columns of
// _lb_body.
std::string written_rows(const std::string& write, const TableInfo& table, const RestQuery& query) {
  return "with _lb_written as (" + write + " returning " + table_reference(table) + ".*) " +
         as_json("select " + select_list(table, query.select) + " from _lb_written");
}

// A column named by the request body, quoted once the table is known to have it.
std::string body_column(const TableInfo& table, const std::string& column) {
  if (!table.has_column(column)) {
    throw RestError(400, "PGRST204",
                    "Could not find the '" + column + "' column of '" + table.name + "' in the schema cache");
  }
  return quote_identifier(column);
}

// Called twice for an insert, with and without the prefix; both lists follow the order of
// `columns`, which keeps targets and sources paired.
std::string column_list(const TableInfo& table, const std::vector<std::string>& columns, const std::string& prefix) {
  std::string list;
  for (const auto& column : columns) {
    if (!list.empty()) list += ", ";
    list += prefix + body_column(table, column);
  }
  return list;
}

}  // namespace

// Doubling an inner quote keeps it part of the name: a"b becomes "a""b".
std::string quote_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

Statement select_statement(const TableInfo& table, const RestQuery& query) {
  Parameters parameters;
  // The where clause takes the first placeholders, and limit and offset take the next. With one
  // filter and a limit, the filter is $1 and the limit $2.
  const std::string where = where_clause(table, query, parameters);
  const std::string source = "select " + select_list(table, query.select) + " from " + table_reference(table) +
                             where + order_clause(table, query) + paging_clause(query, parameters);
  return {as_json(source), parameters.take()};
}

// Leaves out limit and offset, so the total counts all matches and not just the page.
Statement count_statement(const TableInfo& table, const RestQuery& query) {
  Parameters parameters;
  const std::string where = where_clause(table, query, parameters);
  return {"select count(*)::text as rows from " + table_reference(table) + where, parameters.take()};
}

Statement insert_statement(const TableInfo& table, const RestQuery& query, const std::string& rows_json,
                           const std::vector<std::string>& columns, bool returning) {
  Parameters parameters;
  std::string write;
  // An empty column list is not valid in an insert, hence this form. It uses no parameter: the
  // body holds no column to write.
  if (columns.empty()) {
    write = "insert into " + table_reference(table) + " default values";
  } else {
    // json_populate_recordset turns the array into rows typed like the table. A listed column that
    // one object lacks becomes null in that row, not its default; defaults apply only to columns
    // left out of the list.
    write = "insert into " + table_reference(table) + " (" + column_list(table, columns, "") + ") select " +
            column_list(table, columns, "_lb_body.") + " from json_populate_recordset(null::" +
            table_reference(table) + ", " + parameters.add(rows_json) + "::json) _lb_body";
  }
  return {returning ? written_rows(write, table, query) : write, parameters.take()};
}

Statement update_statement(const TableInfo& table, const RestQuery& query, const std::string& changes_json,
                           const std::vector<std::string>& columns, bool returning) {
  // Reached for the body {}, as "set" needs at least one assignment.
  if (columns.empty()) throw RestError(400, "PGRST102", "An update needs at least one column to change");
  Parameters parameters;
  std::string assignments;
  for (const auto& column : columns) {
    if (!assignments.empty()) assignments += ", ";
    assignments += body_column(table, column) + " = _lb_body." + quote_identifier(column);
  }
  // Added before the filters, so the body is $1 and the first filter $2. For column a the text
  // reads: set "a" = _lb_body."a" from (... $1::json)) _lb_body where ... $2.
  const std::string body = parameters.add(changes_json);
  const std::string write = "update " + table_reference(table) + " set " + assignments +
                            " from (select * from json_populate_record(null::" + table_reference(table) + ", " + body +
                            "::json)) _lb_body" + where_clause(table, query, parameters);
  return {returning ? written_rows(write, table, query) : write, parameters.take()};
}

Statement delete_statement(const TableInfo& table, const RestQuery& query, bool returning) {
  Parameters parameters;
  const std::string write = "delete from " + table_reference(table) + where_clause(table, query, parameters);
  return {returning ? written_rows(write, table, query) : write, parameters.take()};
}

const FunctionInfo& choose_function(const SchemaCache& schema, std::string_view name,
                                    const std::vector<std::string>& given) {
  // An overload fits when it knows every given key and each argument not given has a default. For
  // f(a, b default), {a} and {a, b} fit, while {b} and {a, c} do not. A function without arguments
  // fits an empty object. The first fit wins, and the reference points into the schema cache.
  for (const FunctionInfo* candidate : schema.functions(name)) {
    const bool names_known = std::all_of(given.begin(), given.end(), [&](const std::string& key) {
      return std::any_of(candidate->arguments.begin(), candidate->arguments.end(),
                         [&](const FunctionArgument& argument) { return argument.name == key; });
    });
    const bool rest_defaulted =
        std::all_of(candidate->arguments.begin(), candidate->arguments.end(), [&](const FunctionArgument& argument) {
          return argument.has_default || std::find(given.begin(), given.end(), argument.name) != given.end();
        });
    if (names_known && rest_defaulted) return *candidate;
  }
  std::string listed;
  for (const auto& key : given) listed += (listed.empty() ? "" : ", ") + key;
  throw RestError(404, "PGRST202",
                  "Could not find the function public." + std::string(name) + "(" + listed + ") in the schema cache",
                  "Searched for the function public." + std::string(name) + " with parameters " + listed,
                  "Check the function's name and its argument names");
}

Statement call_statement(const FunctionInfo& function, const std::vector<std::string>& given,
                         const std::string& arguments_json) {
  Parameters parameters;
  std::string call_arguments;
  std::string record_columns;
  for (const auto& argument : function.arguments) {
    // An argument not given is left out of the call, so the function's own default applies instead
    // of null.
    if (std::find(given.begin(), given.end(), argument.name) == given.end()) continue;
    if (!call_arguments.empty()) {
      call_arguments += ", ";
      record_columns += ", ";
    }
    call_arguments += quote_identifier(argument.name) + " := _lb_args." + quote_identifier(argument.name);
    // The type's name comes from the catalogue.
    record_columns += quote_identifier(argument.name) + " " + argument.type;
  }
  std::string from = "\"public\"." + quote_identifier(function.name) + "(" + call_arguments + ") _lb_result";
  // json_to_record needs at least one column, so a call without arguments skips it and has no
  // parameters. Otherwise it must stand before the function in "from", since the function's
  // arguments refer to _lb_args.
  if (!record_columns.empty()) {
    from = "json_to_record(" + parameters.add(arguments_json) + "::json) as _lb_args(" + record_columns + "), " + from;
  }
  std::string sql;
  // Nothing is selected from the result, yet the function still runs because it stands in "from".
  if (function.returns_void) {
    sql = "select null::text as body, 1 as rows, null::text as first from " + from;
  } else if (function.returns_set) {
    sql = "select coalesce(json_agg(_lb_row._lb_result), '[]')::text as body, count(*) as rows, "
          "(json_agg(_lb_row._lb_result) -> 0)::text as first from (select _lb_result from " + from + ") _lb_row";
  } else {
    // _lb_result names the value of a scalar function and the whole row of a composite one, so
    // to_json covers both.
    sql = "select to_json(_lb_result)::text as body, 1 as rows, to_json(_lb_result)::text as first from " + from;
  }
  return {sql, parameters.take()};
}

}  // namespace localbase
