/*
 * Sends SQL through libpq and copies the answers into strings, so a PgResult stays usable after
 * the libpq result is freed. Parameterised statements and whole scripts take separate routes, but
 * both check the result status and end in the same error path. A server refusal becomes a PgError
 * with its SQLSTATE, while a failure to connect or send has an empty one.
 */
#include "pg_connection.hpp"

#include <libpq-fe.h>

#include <algorithm>

namespace quillomark::testing {
namespace {

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

[[noreturn]] void throw_result_error(const PGresult* result, std::string_view context) {
  // The field is null when libpq itself produced the error, for example after a lost connection;
  // that becomes an empty SQLSTATE.
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  throw PgError(state ? state : "", std::string(context) + ": " + PQresultErrorMessage(result));
}

}  // namespace

std::optional<std::string> PgResult::value(std::size_t row, std::string_view column) const {
  // If two columns share a name, the first one is found.
  const auto found = std::find(columns_.begin(), columns_.end(), column);
  if (found == columns_.end()) {
    throw std::out_of_range("result has no column \"" + std::string(column) + "\"");
  }
  return rows_.at(row).at(static_cast<std::size_t>(found - columns_.begin()));
}

std::string PgResult::scalar() const {
  if (rows_.empty() || columns_.empty()) throw std::out_of_range("result has no rows");
  // Missing rows and NULL raise out_of_range, not PgError, so sqlstate_of does not mistake them
  // for a server refusal.
  if (!rows_.front().front()) throw std::out_of_range("result's first value is NULL");
  return *rows_.front().front();
}

std::vector<std::string> PgResult::column(std::string_view column) const {
  std::vector<std::string> values;
  for (std::size_t row = 0; row < rows_.size(); ++row) values.push_back(value(row, column).value_or(""));
  return values;
}

PgConnection::PgConnection(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The message is copied first because PQfinish frees its buffer. PQfinish must be called here,
    // as the destructor does not run when a constructor throws.
    std::string message = PQerrorMessage(conn_);
    PQfinish(conn_);
    throw PgError("", "cannot connect to PostgreSQL (" + conninfo + "): " + message);
  }
}

PgConnection::~PgConnection() { PQfinish(conn_); }

PgResult PgConnection::exec(std::string_view sql, const std::vector<PgParam>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  // These pointers borrow from params, which outlives the call; a null pointer is how libpq takes
  // SQL NULL.
  for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
  const std::string text(sql);
  ResultPtr result(PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr,
                                values.data(), nullptr, nullptr, 0));
  if (!result) throw PgError("", "statement not sent: " + std::string(PQerrorMessage(conn_)));
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw_result_error(result.get(), text);

  PgResult out;
  // A command that returns no rows has zero columns, so rows() is 0 even if it changed data.
  const int columns = PQnfields(result.get());
  for (int c = 0; c < columns; ++c) out.columns_.emplace_back(PQfname(result.get(), c));
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    auto& row = out.rows_.emplace_back();
    for (int c = 0; c < columns; ++c) {
      // PQgetvalue returns empty text for NULL, so only this test tells the two apart.
      if (PQgetisnull(result.get(), r, c)) row.emplace_back(std::nullopt);
      else row.emplace_back(std::string(PQgetvalue(result.get(), r, c),
                                        static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
    }
  }
  return out;
}

void PgConnection::exec_script(std::string_view sql, std::string_view origin) {
  const std::string text(sql);
  // PQexec runs the statements as one transaction unless the script has its own transaction
  // commands. It stops at the first error and returns the last result, so one status check covers
  // the script.
  ResultPtr result(PQexec(conn_, text.c_str()));
  if (!result) throw PgError("", std::string(origin) + ": not sent: " + PQerrorMessage(conn_));
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw_result_error(result.get(), origin);
}

}  // namespace quillomark::testing
