#pragma once
// A blocking libpq connection: statements with parameters sent apart from the text, results as
// text, and failures that keep everything the server said (SQLSTATE, message, detail, hint) so the
// HTTP layer can pass it on the way the hosted gateway does.
//
// Blocking is deliberate: localbase serves one machine, each request's transaction runs start to
// finish without yielding to the event loop, so transactions never interleave and a lock held by
// one request can never wait on another request that cannot run.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace localbase {

class PgFailure : public std::runtime_error {
 public:
  PgFailure(std::string sqlstate, std::string message, std::string detail, std::string hint)
      : std::runtime_error(message),
        sqlstate_(std::move(sqlstate)),
        message_(std::move(message)),
        detail_(std::move(detail)),
        hint_(std::move(hint)) {}
  // Empty when the connection itself failed.
  [[nodiscard]] const std::string& sqlstate() const { return sqlstate_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const std::string& detail() const { return detail_; }
  [[nodiscard]] const std::string& hint() const { return hint_; }

 private:
  std::string sqlstate_, message_, detail_, hint_;
};

using PgParam = std::optional<std::string>;  // nullopt is SQL NULL

class PgResult {
 public:
  [[nodiscard]] int rows() const;
  [[nodiscard]] bool empty() const { return rows() == 0; }
  // The value in a row of a named column; nullopt for NULL. Throws for an unknown column.
  [[nodiscard]] std::optional<std::string> get(int row, std::string_view column) const;
  // The value of the only column of the first row; throws when there is no row or it is NULL.
  [[nodiscard]] std::string scalar() const;
  [[nodiscard]] int affected_rows() const;

 private:
  friend class PgConnection;
  struct Clear {
    void operator()(pg_result* result) const;
  };
  std::unique_ptr<pg_result, Clear> result_;
};

class PgConnection {
 public:
  // Throws PgFailure saying why the server could not be reached.
  explicit PgConnection(const std::string& conninfo);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // One statement; $1, $2… are the parameters, as text.
  PgResult exec(std::string_view sql, const std::vector<PgParam>& params = {});
  // Several statements without parameters (a migration file) in one round trip.
  void exec_script(std::string_view sql);

 private:
  pg_conn* conn_;
};

// One transaction on a connection: rolled back when it goes out of scope without commit(), so
// every way out of a request (an exception included) ends it.
class Transaction {
 public:
  explicit Transaction(PgConnection& connection, bool read_only = false);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();
  PgConnection& connection() { return connection_; }

 private:
  PgConnection& connection_;
  bool open_ = true;
};

// A libpq connection string value in single quotes, with quotes and backslashes escaped.
[[nodiscard]] std::string conninfo_value(std::string_view value);

}  // namespace localbase
