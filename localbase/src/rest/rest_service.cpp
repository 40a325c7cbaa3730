/*
 * Turns one HTTP request into one database transaction and its JSON answer. handle() checks the
 * schema headers and the token, opens the transaction, sets the caller's role and claims in it,
 * then lets an Exchange build and run the statements for a table or an rpc/ function. The order
 * matters: the settings are local to the transaction and must precede the statements run for the
 * caller. Refusals travel as RestError and database errors as PgFailure; handle() catches both and
 * gives them the same four-key body. Commit comes last, so a refusal raised after a write leaves
 * before reaching it.
 */
#include "rest/rest_service.hpp"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "api_caller.hpp"
#include "qm/bounded_json.hpp"
#include "rest/query.hpp"
#include "rest/rest_error.hpp"
#include "rest/statements.hpp"

namespace localbase {
namespace {

using nlohmann::json;
using qm::net::Request;
using qm::net::Response;

constexpr std::string_view object_media_type = "application/vnd.pgrst.object+json";

struct Caller {
  std::string role;
  json claims;
};

// Without an Authorization header the caller is anon, with claims to match. A header that is
// present must hold a valid bearer token; a bad one is refused rather than treated as anon.
Caller identify(const Request& request, const std::string& secret) {
  const auto header = request.headers.get("Authorization");
  if (!header) return {"anon", {{"role", "anon"}}};
  // The length test comes first: below seven characters the scheme and its space do not fit, and
  // substr(7) further down would be out of range. With exactly seven, the token handed on is
  // empty.
  if (header->size() < 7 || !qm::net::iequals(header->substr(0, 7), "bearer ")) {
    throw RestError(401, "PGRST301", "The Authorization header must be \"Bearer <token>\"");
  }
  const CallerCheck check = check_access_token(header->substr(7), secret, std::chrono::system_clock::now());
  // Tested before the general refusal, so that a client can tell a stale token (PGRST303) from a
  // bad one (PGRST301).
  if (check.expired) throw RestError(401, "PGRST303", "JWT expired");
  if (!check.caller) throw RestError(401, "PGRST301", "The token was refused: " + check.reason);
  return {check.caller->role, check.caller->claims};
}

struct Preferences {
  bool representation = false;
  bool count_exact = false;
};

// Repeated Prefer fields add up, as the loop visits every header field. "return=representation,
// count=exact" is cut at the comma into two items, the space before the second is dropped, and
// both flags end up true. Unknown items are ignored.
Preferences preferences(const Request& request) {
  Preferences chosen;
  for (const auto& [name, value] : request.headers.fields()) {
    if (!qm::net::iequals(name, "Prefer")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      // After the last item, comma is npos; npos + 1 would wrap to 0 and read the same text again
      // without end.
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      if (item == "return=representation") chosen.representation = true;
      // The three count modes share one flag, so a planned or estimated count is answered with an
      // exact one.
      if (item == "count=exact" || item == "count=planned" || item == "count=estimated") chosen.count_exact = true;
    }
  }
  return chosen;
}

// A substring match, so the type is also found in a list of several types or with parameters after
// it.
bool wants_single_object(const Request& request) {
  const auto accept = request.headers.get("Accept");
  return accept && accept->find(object_media_type) != std::string_view::npos;
}

void check_profile(const Request& request) {
  for (const char* header : {"Accept-Profile", "Content-Profile"}) {
    const auto profile = request.headers.get(header);
    if (profile && *profile != "public") {
      throw RestError(406, "PGRST106", "The schema must be one of the following: public");
    }
  }
}

// Names are lowered so that SQL reading request.headers can rely on one spelling. When a header is
// repeated, the last value replaces the earlier ones.
json headers_json(const Request& request) {
  json headers = json::object();
  for (const auto& [name, value] : request.headers.fields()) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers[lower] = value;
  }
  return headers;
}

// Full codes are tested before their two-character groups, and what no test claims counts as the
// client's error: 22P02, a malformed value, has group 22 and falls through to 400. An empty code,
// a failure without SQLSTATE, gives 503.
int status_for(const std::string& sqlstate, const std::string& role) {
  if (sqlstate.empty()) return 503;
  // Signing in may help an anonymous caller, hence 401; for a role that is already known the
  // refusal is final, hence 403.
  if (sqlstate == "42501") return role == "anon" ? 401 : 403;
  if (sqlstate == "23503" || sqlstate == "23505") return 409;
  if (sqlstate == "25006") return 405;
  if (sqlstate == "42883" || sqlstate == "42P01") return 404;
  if (sqlstate == "P0001") return 400;
  const std::string group = sqlstate.substr(0, 2);
  if (group == "08" || group == "53") return 503;
  if (group == "0L" || group == "0P" || group == "28") return 403;
  if (group == "54") return 413;
  // A statement cancelled by the timeout set in handle() carries 57014, so it gets 500 here
  // through group 57.
  for (const char* server_side : {"09", "25", "2D", "38", "39", "3B", "40", "55", "57", "58", "F0", "HV", "P0", "XX"}) {
    if (group == server_side) return 500;
  }
  return 400;
}

// Absent details and hint are written as null, so the client finds all four keys in each error.
json error_body(const std::string& code, const std::string& message, const std::optional<std::string>& details,
                const std::optional<std::string>& hint) {
  return {{"code", code},
          {"message", message},
          {"details", details ? json(*details) : json(nullptr)},
          {"hint", hint ? json(*hint) : json(nullptr)}};
}

Response error_response(int status, const json& body) {
  Response response = Response::json(status, body.dump());
  response.headers.set("Content-Type", "application/json; charset=utf-8");
  if (status == 401) response.headers.set("WWW-Authenticate", "Bearer");
  return response;
}

std::optional<std::string> non_empty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// An empty body and the JSON text null both come back as null, and the callers decide what that
// means: call() takes it as no arguments, insert() and update() refuse it.
json parse_body(const Request& request) {
  if (request.body.empty()) return nullptr;
  try {
    return qm::bounded_json::parse(request.body);
  } catch (const qm::bounded_json::ReadError& error) {
    throw RestError(error.http_status(), "PGRST102", "Empty or invalid json", std::string(error.what()));
  }
}

// The columns an insert writes: the "columns" parameter, else the keys of the objects in order
// of first appearance.
std::vector<std::string> written_columns(const RestQuery& query, const json& rows) {
  // Keys outside the given list are then ignored, since only the listed columns reach the insert.
  if (query.columns) return *query.columns;
  std::vector<std::string> columns;
  for (const auto& row : rows) {
    for (const auto& [key, value] : row.items()) {
      if (std::find(columns.begin(), columns.end(), key) == columns.end()) columns.push_back(key);
    }
  }
  return columns;
}

// One request's work inside its transaction.
class Exchange {
 public:
  // Keeps references only, so connection, schema and request must outlive the object. The headers
  // are read once, here.
  Exchange(PgConnection& db, const SchemaCache& schema, const Request& request)
      : db_(db), schema_(schema), request_(request), preferences_(preferences(request)),
        single_(wants_single_object(request)) {}

  // The table is looked up before the query is parsed, so an unknown name gives 404 even when the
  // query is malformed too.
  Response table(std::string_view name) {
    const TableInfo* table = schema_.table(name);
    if (table == nullptr) {
      throw RestError(404, "PGRST205", "Could not find the table 'public." + std::string(name) + "' in the schema cache");
    }
    const RestQuery query = parse_rest_query(request_.query);
    const std::string& method = request_.method;
    if (method == "GET" || method == "HEAD") return read(*table, query);
    if (method == "POST") return insert(*table, query);
    if (method == "PATCH") return update(*table, query);
    if (method == "DELETE") return remove(*table, query);
    throw RestError(405, "PGRST117", "Unsupported HTTP method: " + method);
  }

  Response call(std::string_view name) {
    if (request_.method != "POST") {
      throw RestError(405, "PGRST117", "Call functions with POST and the arguments as a JSON object");
    }
    json arguments = parse_body(request_);
    if (arguments.is_null()) arguments = json::object();
    if (!arguments.is_object()) throw RestError(400, "PGRST102", "The arguments must be a JSON object");
    std::vector<std::string> given;
    for (const auto& [key, value] : arguments.items()) given.push_back(key);
    // The keys of the body pick the overload; their values play no part in the choice.
    const FunctionInfo& function = choose_function(schema_, name, given);
    const auto result = run(call_statement(function, given, arguments.dump()));
    if (function.returns_void) return empty(204);
    return body(200, result, function.returns_set ? Shape::rows : Shape::value);
  }

 private:
  Response read(const TableInfo& table, const RestQuery& query) {
    const auto result = run(select_statement(table, query));
    Response response = body(200, result, Shape::rows);
    const long long rows = std::stoll(result.get(0, "rows").value_or("0"));
    std::string total = "*";
    if (preferences_.count_exact) total = run(count_statement(table, query)).scalar();
    const long long first = query.offset.value_or(0);
    response.headers.set("Content-Range", rows > 0 ? std::to_string(first) + "-" + std::to_string(first + rows - 1) +
                                                         "/" + total
                                                   : "*/" + total);
    // The query ran as for GET, so HEAD reports the same status and Content-Range and drops only
    // the body.
    if (request_.method == "HEAD") response.body.clear();
    return response;
  }

  Response insert(const TableInfo& table, const RestQuery& query) {
    json rows = parse_body(request_);
    // A single object is wrapped, so the statement builder has just the array form to deal with.
    if (rows.is_object()) rows = json::array({rows});
    if (!rows.is_array() || !std::all_of(rows.begin(), rows.end(), [](const json& row) { return row.is_object(); })) {
      throw RestError(400, "PGRST102", "Insert a JSON object or an array of objects");
    }
    if (rows.empty()) return preferences_.representation ? Response::json(201, "[]") : empty(201);
    const auto columns = written_columns(query, rows);
    // Without columns the statement becomes "default values", which adds exactly one row; several
    // empty objects would be silently reduced to one.
    if (columns.empty() && rows.size() > 1) {
      throw RestError(400, "PGRST102", "Rows without any column can only be inserted one at a time");
    }
    return written(201, insert_statement(table, query, rows.dump(), columns, preferences_.representation));
  }

  Response update(const TableInfo& table, const RestQuery& query) {
    const json changes = parse_body(request_);
    if (!changes.is_object()) throw RestError(400, "PGRST102", "An update takes one JSON object of column values");
    std::vector<std::string> columns;
    for (const auto& [key, value] : changes.items()) columns.push_back(key);
    return written(200, update_statement(table, query, changes.dump(), columns, preferences_.representation));
  }

  Response remove(const TableInfo& table, const RestQuery& query) {
    return written(200, delete_statement(table, query, preferences_.representation));
  }

  // Without representation the statement has no returning part and hence no "rows" field, so the
  // affected row count is used to check the single-object demand. The throw happens before
  // handle() commits.
  Response written(int status, const Statement& statement) {
    const auto result = run(statement);
    if (!preferences_.representation) {
      if (single_ && result.affected_rows() != 1) throw not_single(result.affected_rows());
      // Inserts keep 201; updates and deletes come in with 200 and leave with 204, since there is
      // no body.
      Response response = empty(status == 201 ? 201 : 204);
      response.headers.set("Content-Range", "*/*");
      return response;
    }
    Response response = body(status, result, Shape::rows);
    response.headers.set("Content-Range", "*/*");
    return response;
  }

  PgResult run(const Statement& statement) { return db_.exec(statement.sql, statement.params); }

  enum class Shape { rows, value };

  // The JSON body of a result: the rows (or only row, when the client asked for one object), or
  // the single value a function returned.
  Response body(int status, const PgResult& result, Shape shape) {
    std::string text;
    if (shape == Shape::value) {
      text = result.get(0, "body").value_or("null");
    } else if (single_) {
      // Zero rows are refused just like several: a client that asked for one object gets 406 with
      // the count in the details.
      const long long rows = std::stoll(result.get(0, "rows").value_or("0"));
      if (rows != 1) throw not_single(rows);
      text = result.get(0, "first").value_or("null");
    } else {
      text = result.get(0, "body").value_or("[]");
    }
    return Response::text(status, std::move(text),
                          std::string(single_ ? object_media_type : "application/json") + "; charset=utf-8");
  }

  static Response empty(int status) {
    Response response;
    response.status = status;
    return response;
  }

  static RestError not_single(long long rows) {
    return RestError(406, "PGRST116", "Cannot coerce the result to a single JSON object",
                     "The result contains " + std::to_string(rows) + " rows");
  }

  PgConnection& db_;
  const SchemaCache& schema_;
  const Request& request_;
  Preferences preferences_;
  bool single_;
};

}  // namespace

Response RestService::handle(const Request& request, std::string_view resource) {
  // Declared outside the try block because the PgFailure handler needs it to choose between 401
  // and 403.
  std::string role = "anon";
  try {
    check_profile(request);
    const Caller caller = identify(request, jwt_secret_);
    role = caller.role;
    const bool read_only = request.method == "GET" || request.method == "HEAD";
    // Must be open before the settings below: their last argument, true, limits them to this
    // transaction, so the role and claims end with it and do not carry over to the next request on
    // the shared connection.
    Transaction transaction(db_, read_only);
    // The timeout follows the role: 3 seconds for anon, 8 for authenticated, and "0", which
    // PostgreSQL reads as no limit, for others.
    db_.exec(
        "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
        "set_config('request.method', $3, true), set_config('request.path', $4, true), "
        "set_config('request.headers', $5, true), set_config('request.cookies', '{}', true), "
        "set_config('search_path', 'public, extensions', true), set_config('statement_timeout', $6, true)",
        {caller.role, caller.claims.dump(), request.method, request.path, headers_json(request).dump(),
         caller.role == "anon" ? "3s" : caller.role == "authenticated" ? "8s" : "0"});
    Exchange exchange(db_, schema_, request);
    Response response = resource.starts_with("rpc/") ? exchange.call(resource.substr(4)) : exchange.table(resource);
    transaction.commit();
    return response;
  } catch (const RestError& error) {
    return error_response(error.status(), error_body(error.code(), error.what(), error.details(), error.hint()));
  } catch (const PgFailure& failure) {
    return error_response(status_for(failure.sqlstate(), role),
                          error_body(failure.sqlstate().empty() ? "PGRST000" : failure.sqlstate(), failure.message(),
                                     non_empty(failure.detail()), non_empty(failure.hint())));
  }
}

}  // namespace localbase
