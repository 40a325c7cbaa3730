/*
 * Sends SQL over one libpq connection and turns libpq's status codes into exceptions. exec and
 * exec_script check the status of what comes back; a bad one goes through failure_of, which copies
 * the server's words into a PgFailure before the result is freed. PgResult owns a result and reads
 * it as text, while Transaction sends its begin, commit and rollback through exec.
 */
#include "postgres/connection.hpp"

#include <libpq-fe.h>

#include "qm/log.hpp"

namespace localbase {
namespace {

// libpq gives a null pointer for a field the server did not send, and a std::string cannot be
// built from null, so an absent field becomes empty text.
std::string field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  return value ? value : "";
}

PgFailure failure_of(const PGresult* result, pg_conn* conn) {
  // Without a result, or with an error libpq raised itself and so gave no SQLSTATE, the only
  // explanation is the text kept on the connection. The empty SQLSTATE passed on marks this case
  // for callers.
  if (result == nullptr || field(result, PG_DIAG_SQLSTATE).empty()) {
    std::string message = PQerrorMessage(conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return PgFailure("", "the database connection failed: " + message, "", "");
  }
  return PgFailure(field(result, PG_DIAG_SQLSTATE), field(result, PG_DIAG_MESSAGE_PRIMARY),
                   field(result, PG_DIAG_MESSAGE_DETAIL), field(result, PG_DIAG_MESSAGE_HINT));
}

// The server's notices ("… already exists, skipping" from scripts written to run again) are
// chatter for a person debugging, not output.
void log_notice(void*, const char* message) {
  static const qm::log::Logger logger("localbase.postgres");
  std::string text = message;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  logger.debug("%s", text);
}

}  // namespace

void PgResult::Clear::operator()(pg_result* result) const { PQclear(result); }

int PgResult::rows() const { return PQntuples(result_.get()); }

std::optional<std::string> PgResult::get(int row, std::string_view column) const {
  // PQfnumber folds an unquoted name to lower case, so rowId would be looked up as rowid; the
  // double quotes make it match exactly.
  const int index = PQfnumber(result_.get(), ("\"" + std::string(column) + "\"").c_str());
  if (index < 0) throw std::logic_error("the result has no column \"" + std::string(column) + "\"");
  // PQgetisnull answers 1 for a row past the end, so without this check a missing row would look
  // like SQL NULL.
  if (row >= rows()) throw std::logic_error("the result has no row " + std::to_string(row));
  if (PQgetisnull(result_.get(), row, index)) return std::nullopt;
  return std::string(PQgetvalue(result_.get(), row, index),
                     static_cast<std::size_t>(PQgetlength(result_.get(), row, index)));
}

std::string PgResult::scalar() const {
  if (rows() == 0 || PQnfields(result_.get()) == 0 || PQgetisnull(result_.get(), 0, 0)) {
    throw std::logic_error("the statement returned no value");
  }
  return {PQgetvalue(result_.get(), 0, 0), static_cast<std::size_t>(PQgetlength(result_.get(), 0, 0))};
}

int PgResult::affected_rows() const {
  // The count comes as text: "3" after an update of three rows, empty after a statement such as
  // create table, which gives 0 here.
  const char* count = PQcmdTuples(result_.get());
  return count && *count ? std::stoi(count) : 0;
}

PgConnection::PgConnection(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
  if (PQstatus(conn_) != CONNECTION_OK) {
    PgFailure failure = failure_of(nullptr, conn_);
    // A constructor that throws gets no destructor call, so the connection is freed here, after
    // its message has been copied.
    PQfinish(conn_);
    throw failure;
  }
  PQsetNoticeProcessor(conn_, log_notice, nullptr);
}

PgConnection::~PgConnection() { PQfinish(conn_); }

PgResult PgConnection::exec(std::string_view sql, const std::vector<PgParam>& params) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  values.reserve(params.size());
  for (const auto& param : params) {
    // These pointers borrow from params, which stays alive through the blocking call below; a null
    // pointer sends SQL NULL.
    values.push_back(param ? param->c_str() : nullptr);
    lengths.push_back(param ? static_cast<int>(param->size()) : 0);
  }
  PgResult result;
  // The null type list lets the server infer parameter types, and the final 0 asks for text
  // results. The result has its owner before the status check, so a throw still frees it.
  result.result_.reset(PQexecParams(conn_, std::string(sql).c_str(), static_cast<int>(params.size()), nullptr,
                                    values.data(), lengths.data(), nullptr, 0));
  const auto status = PQresultStatus(result.result_.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw failure_of(result.result_.get(), conn_);
  return result;
}

void PgConnection::exec_script(std::string_view sql) {
  const std::string text(sql);
  // PQexec sends the script as one simple query; the last result tells whether all of it ran.
  PGresult* result = PQexec(conn_, text.c_str());
  const auto status = PQresultStatus(result);
  // An empty query passes, so a script holding nothing but comments succeeds; exec would refuse
  // it.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
    PgFailure failure = failure_of(result, conn_);
    PQclear(result);
    throw failure;
  }
  PQclear(result);
}

Transaction::Transaction(PgConnection& connection, bool read_only) : connection_(connection) {
  connection_.exec(read_only ? "begin read only" : "begin");
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    connection_.exec("rollback");
  } catch (const PgFailure&) {
    // The connection is gone; the server has ended the transaction with it.
  }
}

void Transaction::commit() {
  // Cleared before the statement is sent: if commit throws, the destructor must not send a
  // rollback for a transaction that has already ended.
  open_ = false;
  connection_.exec("commit");
}

std::string conninfo_value(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    // The text it's becomes 'it\'s', and an empty value becomes '', so spaces or quotes in a value
    // cannot end it early.
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace localbase
