#pragma once
// The `filter` of a postgres_changes subscription, as the hosted change stream reads it:
//   column=op.value             op: eq, neq, lt, lte, gt, gte
//   column=in.(a,b,"c,d")       one of the listed values
// Several conditions separated by commas must all hold; "\," is a comma inside a value.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace localbase::realtime {

enum class FilterOperator { eq, neq, lt, lte, gt, gte, in };

struct FilterCondition {
  std::string column;
  FilterOperator op = FilterOperator::eq;
  std::vector<std::string> values;  // one, except for `in`

  bool operator==(const FilterCondition&) const = default;
};

class FilterSyntaxError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Throws FilterSyntaxError naming the part it cannot read. An empty filter has no conditions.
[[nodiscard]] std::vector<FilterCondition> parse_filter(std::string_view filter);

// The SQL comparison operator (for `in`: "=", compared with each listed value).
[[nodiscard]] std::string_view sql_operator(FilterOperator op);

}  // namespace localbase::realtime
