/*
 * Turns filter text into conditions in stages: split_conditions cuts it at top-level commas,
 * parse_condition divides each piece at its first "=" and the first "." after that, and
 * listed_values takes apart the list of an in. A piece that does not fit raises FilterSyntaxError,
 * and no partial result is returned. Only the syntax is judged here; whether the column exists and
 * the value suits its type needs the table. sql_operator later gives the SQL spelling of a parsed
 * operator.
 */
#include "realtime/change_filter.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace localbase::realtime {
namespace {

constexpr std::array<std::pair<std::string_view, FilterOperator>, 7> operators = {{{"eq", FilterOperator::eq},
                                                                                    {"neq", FilterOperator::neq},
                                                                                    {"lte", FilterOperator::lte},
                                                                                    {"lt", FilterOperator::lt},
                                                                                    {"gte", FilterOperator::gte},
                                                                                    {"gt", FilterOperator::gt},
                                                                                    {"in", FilterOperator::in}}};

// Splits at commas outside parentheses and double quotes; "\," stays a comma of the value.
std::vector<std::string> split_conditions(std::string_view text) {
  // Starting with one empty piece keeps back() valid from the first character. A trailing comma
  // leaves an empty last piece, which parse_condition then refuses.
  std::vector<std::string> pieces(1);
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The backslash is dropped and the comma kept, so name=eq.a\,b stays one piece reading
    // name=eq.a,b. A backslash before anything else is kept as it is.
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == ',') {
      pieces.back() += ',';
      ++i;
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '(') ++depth;
    if (!quoted && c == ')') --depth;
    if (c == ',' && depth == 0 && !quoted) {
      pieces.emplace_back();
      continue;
    }
    pieces.back() += c;
  }
  return pieces;
}

std::string unquote(std::string_view value) {
  // The length check keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return std::string(value.substr(1, value.size() - 2));
  return std::string(value);
}

std::vector<std::string> listed_values(std::string_view list, const std::string& condition) {
  if (list.size() < 2 || list.front() != '(' || list.back() != ')') {
    throw FilterSyntaxError("\"" + condition + "\": the values of in must be written in.(a,b,c)");
  }
  std::vector<std::string> values;
  std::string current;
  bool quoted = false;
  // Quotes stay in current until unquote removes them, so (a,"c,d") yields a and c,d. An empty
  // list () yields one empty value, not none.
  for (const char c : list.substr(1, list.size() - 2)) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      values.push_back(unquote(current));
      current.clear();
      continue;
    }
    current += c;
  }
  values.push_back(unquote(current));
  return values;
}

FilterCondition parse_condition(const std::string& condition) {
  // Only the first "=" divides, so status=eq.a=b has the column status and the value a=b.
  const std::size_t equals = condition.find('=');
  if (equals == std::string::npos || equals == 0) {
    throw FilterSyntaxError("\"" + condition + "\" is not column=operator.value");
  }
  FilterCondition parsed{.column = condition.substr(0, equals)};
  const std::string_view rest = std::string_view(condition).substr(equals + 1);
  const std::size_t dot = rest.find('.');
  // Without a dot this takes the whole rest, and the check below refuses it before dot + 1 is
  // used. Later dots belong to the value: price=gt.1.5 compares with 1.5.
  const std::string_view op = rest.substr(0, dot);
  const auto known = std::find_if(operators.begin(), operators.end(), [&](const auto& entry) { return entry.first == op; });
  if (dot == std::string_view::npos || known == operators.end()) {
    throw FilterSyntaxError("\"" + condition + "\": the operator must be one of eq, neq, lt, lte, gt, gte, in");
  }
  parsed.op = known->second;
  const std::string_view value = rest.substr(dot + 1);
  if (parsed.op == FilterOperator::in) parsed.values = listed_values(value, condition);
  else parsed.values = {std::string(value)};
  return parsed;
}

}  // namespace

std::vector<FilterCondition> parse_filter(std::string_view filter) {
  std::vector<FilterCondition> conditions;
  // Without this return, splitting would give one empty piece and an absent filter would be
  // reported as a syntax error.
  if (filter.empty()) return conditions;
  for (const auto& piece : split_conditions(filter)) conditions.push_back(parse_condition(piece));
  return conditions;
}

std::string_view sql_operator(FilterOperator op) {
  switch (op) {
    case FilterOperator::eq:
    case FilterOperator::in:
      return "=";
    case FilterOperator::neq:
      return "<>";
    case FilterOperator::lt:
      return "<";
    case FilterOperator::lte:
      return "<=";
    case FilterOperator::gt:
      return ">";
    case FilterOperator::gte:
      return ">=";
  }
  // Reached only by a value outside the enumeration, since the switch names every operator.
  return "=";
}

}  // namespace localbase::realtime
