/*
 * Splits a tables request's query string into a RestQuery, one parameter at a time.
 * parse_rest_query() picks a parser by parameter name and treats a name it does not recognise as a
 * column filter. The parsers share split() for separators and require_plain_name() for column
 * names, while "in" lists have their own scanner because quoted elements may hold commas. Values
 * stay text except for limit and offset, and the first unreadable part throws and ends the parse.
 */
#include "rest/query.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "qm/net/http.hpp"
#include "rest/rest_error.hpp"

namespace localbase {
namespace {

// Keeps empty parts: "a,,b" gives three and "" gives one empty part. The result therefore has at
// least one element, which parse_order() relies on when it reads pieces[0].
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// `where` only names the place in the error text. A single ':' or a '.' passes; "->" also catches
// "->>".
void require_plain_name(const std::string& name, std::string_view where) {
  if (name.empty()) throw bad_query("an empty column name in " + std::string(where));
  for (std::string_view unsupported : {"(", ")", "::", "->", "!", ","}) {
    if (name.find(unsupported) != std::string::npos) {
      throw bad_query("\"" + name + "\" in " + std::string(where) + " is not a plain column name",
                      "localbase reads plain columns only: no embedded resources, casts or JSON paths");
    }
  }
}

std::vector<SelectItem> parse_select(std::string_view text) {
  std::vector<SelectItem> items;
  for (auto& part : split(text, ',')) {
    SelectItem item;
    const auto colon = part.find(':');
    // A single colon separates alias from column: "total:price" reads price as total. In
    // "price::text" the first colon begins a cast, so the whole part stays the column and is
    // refused below.
    if (colon != std::string::npos && part.compare(colon, 2, "::") != 0) {
      item.alias = part.substr(0, colon);
      item.column = part.substr(colon + 1);
      require_plain_name(item.alias, "select");
    } else {
      item.column = part;
    }
    if (item.column != "*") require_plain_name(item.column, "select");
    items.push_back(std::move(item));
  }
  return items;
}

long long parse_count(std::string_view name, std::string_view text) {
  long long value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Testing the end refuses "12x", where from_chars stops early without an error. Empty and
  // overflowing text set the error, and "-1" parses but is negative.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) {
    throw bad_query("\"" + std::string(name) + "\" must be a whole number of at least 0, not \"" + std::string(text) +
                    "\"");
  }
  return value;
}

std::vector<OrderTerm> parse_order(std::string_view text) {
  std::vector<OrderTerm> terms;
  for (const auto& part : split(text, ',')) {
    const auto pieces = split(part, '.');
    // Without a nullsfirst or nullslast piece nulls_first stays unset, which differs from false.
    OrderTerm term{pieces[0], false, std::nullopt};
    require_plain_name(term.column, "order");
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      // Pieces may come in either order, and a later one overrides an earlier one of its kind.
      // "a." yields an empty piece and is refused.
      if (pieces[i] == "asc") term.descending = false;
      else if (pieces[i] == "desc") term.descending = true;
      else if (pieces[i] == "nullsfirst") term.nulls_first = true;
      else if (pieces[i] == "nullslast") term.nulls_first = false;
      else throw bad_query("\"" + pieces[i] + "\" in order is not asc, desc, nullsfirst or nullslast");
    }
    terms.push_back(std::move(term));
  }
  return terms;
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

// The element that starts with a double quote at `at`, when it is quoted: its closing quote is
// followed by ',' or ')'. Backslash takes the next character as it is. Returns the value and where
// the element ends.
std::optional<std::pair<std::string, std::size_t>> quoted_element(std::string_view text, std::size_t at) {
  std::string value;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // A backslash at the very end has nothing to take, so the element is not a quoted one.
      if (++i == text.size()) return std::nullopt;
      value += text[i];
    } else if (text[i] == '"') {
      // In "a"b the inner quote is followed by b, so the caller reads the whole element bare,
      // quotes included. A closing quote at the end of the text is accepted here, and parse_list()
      // then reports the missing parenthesis.
      if (i + 1 < text.size() && text[i + 1] != ',' && text[i + 1] != ')') return std::nullopt;
      return std::pair{std::move(value), i + 1};
    } else {
      value += text[i];
    }
  }
  return std::nullopt;
}

// The hosted service's list grammar: "(" elements separated by "," ")", blanks allowed around the
// parentheses. An element is quoted only when it starts with a double quote and its closing quote
// ends it; any other element runs to the next ',' or ')' with quotes and backslashes as they are,
// since the client quotes only values holding ',', '(' or ')' and sends `He said "yes"` bare.
std::vector<std::string> parse_list(std::string_view text) {
  std::size_t at = skip_blanks(text, 0);
  if (at == text.size() || text[at] != '(') {
    throw bad_query("the value of \"in\" must be a list in parentheses, e.g. in.(a,b)");
  }
  at = skip_blanks(text, at + 1);
  std::vector<std::string> values;
  // "()" is the empty list, which no value is in.
  const bool empty = at < text.size() && text[at] == ')';
  // Each turn reads one element and stops on its separator. For (a,"b,c") it takes a up to index
  // 2, then b,c from index 3 up to the ')' at 8. A comma promises another element, so (a,) yields
  // a and an empty string.
  while (!empty) {
    auto quoted = at < text.size() && text[at] == '"' ? quoted_element(text, at) : std::nullopt;
    if (quoted) {
      values.push_back(std::move(quoted->first));
      at = quoted->second;
    } else {
      // Without a separator find_first_of gives npos; min turns that into the text's length, which
      // the check after the loop reports as a missing ')'.
      const std::size_t end = std::min(text.find_first_of(",)", at), text.size());
      values.emplace_back(text.substr(at, end - at));
      at = end;
    }
    if (at == text.size() || text[at] != ',') break;
    ++at;
  }
  if (at == text.size()) throw bad_query("an \"in\" list must end with ')', e.g. in.(a,b)");
  if (skip_blanks(text, at + 1) != text.size()) {
    throw bad_query("the value of \"in\" has text after its list: \"" + std::string(text.substr(at + 1)) + "\"");
  }
  return values;
}

Filter parse_filter(const std::string& column, std::string_view text) {
  require_plain_name(column, "a filter");
  Filter filter{column};
  // Removed before the operator is looked for, so "not.eq.5" becomes a negated eq with value 5.
  if (text.starts_with("not.")) {
    filter.negated = true;
    text.remove_prefix(4);
  }
  // Only the first dot separates, so "eq.1.5" keeps 1.5 as its value, and "eq." gives an empty
  // one.
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) {
    throw bad_query("the filter on \"" + column + "\" must look like <operator>.<value>, e.g. eq.5");
  }
  const std::string_view op = text.substr(0, dot);
  const std::string_view value = text.substr(dot + 1);
  static constexpr std::pair<std::string_view, FilterOp> operators[] = {
      {"eq", FilterOp::eq},   {"neq", FilterOp::neq},     {"gt", FilterOp::gt}, {"gte", FilterOp::gte},
      {"lt", FilterOp::lt},   {"lte", FilterOp::lte},     {"like", FilterOp::like},
      {"ilike", FilterOp::ilike}, {"is", FilterOp::is},   {"in", FilterOp::in}};
  const auto found = std::find_if(std::begin(operators), std::end(operators),
                                  [&](const auto& entry) { return entry.first == op; });
  if (found == std::end(operators)) {
    throw bad_query("\"" + std::string(op) + "\" is not a filter operator localbase knows",
                    "use eq, neq, gt, gte, lt, lte, like, ilike, is or in, optionally after not.");
  }
  filter.op = found->second;
  switch (filter.op) {
    case FilterOp::in:
      filter.values = parse_list(value);
      break;
    case FilterOp::is:
      // Limited to these lower-case words, so a filter with "is" carries one of four known values.
      if (value != "null" && value != "true" && value != "false" && value != "unknown") {
        throw bad_query("\"is\" takes null, true, false or unknown, not \"" + std::string(value) + "\"");
      }
      filter.value = value;
      break;
    case FilterOp::like:
    case FilterOp::ilike:
      filter.value = value;
      // Turns the client's wildcard into SQL's: "*ab*" becomes "%ab%".
      std::replace(filter.value.begin(), filter.value.end(), '*', '%');
      break;
    default:
      filter.value = value;
  }
  return filter;
}

}  // namespace

// A repeated select, order, limit, offset or columns replaces the earlier one, while filters add
// up: "age=gte.18&age=lt.65" gives two filters on age.
RestQuery parse_rest_query(std::string_view query_string) {
  RestQuery query;
  for (const auto& [name, value] : qm::net::parse_form(query_string)) {
    if (name == "select") {
      query.select = parse_select(value);
    } else if (name == "order") {
      query.order = parse_order(value);
    } else if (name == "limit") {
      query.limit = parse_count(name, value);
    } else if (name == "offset") {
      query.offset = parse_count(name, value);
    } else if (name == "columns") {
      std::vector<std::string> columns;
      for (auto& column : split(value, ',')) {
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one.
        if (column.size() >= 2 && column.front() == '"' && column.back() == '"') column = column.substr(1, column.size() - 2);
        require_plain_name(column, "columns");
        columns.push_back(std::move(column));
      }
      query.columns = std::move(columns);
    } else if (name == "apikey") {
      // The gateway's key, allowed in the query for clients that cannot set headers.
    } else if (name == "and" || name == "or" || name == "on_conflict") {
      // Refused by name, as these would otherwise fall through and be read as filters on columns.
      throw bad_query("\"" + name + "\" is not supported by localbase");
    } else {
      query.filters.push_back(parse_filter(name, value));
    }
  }
  return query;
}

}  // namespace localbase
