#pragma once
// The query string of a tables request in the forms the client builds: select=a,b,alias:c;
// <column>=[not.]<op>.<value> filters (eq, neq, gt, gte, lt, lte, like, ilike, is, in);
// order=a.desc.nullslast,b; limit; offset; columns (for inserts). Names are only parsed here; the
// statement builder checks them against the catalogue. Anything else is refused (PGRST100)
// rather than ignored, so a query never silently means less than it says.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace localbase {

struct SelectItem {
  std::string column;  // "*" for every column
  std::string alias;   // empty: the column's own name
};

enum class FilterOp { eq, neq, gt, gte, lt, lte, like, ilike, is, in };

struct Filter {
  std::string column;
  FilterOp op = FilterOp::eq;
  bool negated = false;
  std::string value;                // for "like" and "ilike" with '*' already turned into '%'
  std::vector<std::string> values;  // for "in"
};

struct OrderTerm {
  std::string column;
  bool descending = false;
  std::optional<bool> nulls_first;  // nothing: the database's default
};

struct RestQuery {
  std::vector<SelectItem> select;  // empty means "*"
  std::vector<Filter> filters;
  std::vector<OrderTerm> order;
  std::optional<long long> limit;
  std::optional<long long> offset;
  std::optional<std::vector<std::string>> columns;
};

// Throws RestError (400, PGRST100) saying which part cannot be read.
[[nodiscard]] RestQuery parse_rest_query(std::string_view query_string);

}  // namespace localbase
