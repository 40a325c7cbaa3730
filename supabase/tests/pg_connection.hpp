#pragma once
// A small libpq connection for tests: parameterised statements, results as text, failures as
// PgError carrying the server's SQLSTATE so tests can tell a refusal from a crash.

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace quillomark::testing {

class PgError : public std::runtime_error {
public:
  PgError(std::string sqlstate, const std::string& message)
      : std::runtime_error(message), sqlstate_(std::move(sqlstate)) {}
  // Five-character SQLSTATE, empty when the failure came from the connection itself.
  [[nodiscard]] const std::string& sqlstate() const { return sqlstate_; }

private:
  std::string sqlstate_;
};

using PgParam = std::optional<std::string>;  // nullopt is SQL NULL

class PgResult {
public:
  [[nodiscard]] std::size_t rows() const { return rows_.size(); }
  // The value of a named column; nullopt for SQL NULL. Throws for an unknown column or row.
  [[nodiscard]] std::optional<std::string> value(std::size_t row, std::string_view column) const;
  // The value of the first column of the first row, which must exist and not be NULL.
  [[nodiscard]] std::string scalar() const;
  // One column of every row, NULLs as empty text.
  [[nodiscard]] std::vector<std::string> column(std::string_view column) const;

private:
  friend class PgConnection;
  std::vector<std::string> columns_;
  std::vector<std::vector<std::optional<std::string>>> rows_;
};

class PgConnection {
public:
  explicit PgConnection(const std::string& conninfo);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // One statement with $1, $2… parameters sent apart from the text.
  PgResult exec(std::string_view sql, const std::vector<PgParam>& params = {});
  // Several statements without parameters (a migration file), run as one simple query.
  void exec_script(std::string_view sql, std::string_view origin);

private:
  pg_conn* conn_;
};

}  // namespace quillomark::testing
