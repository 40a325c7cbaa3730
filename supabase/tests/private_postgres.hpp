#pragma once
// A PostgreSQL server of the test's own: a fresh cluster (initdb) in a private temporary folder,
// listening only on a Unix socket inside that folder, stopped and removed with this object.
// Nothing is shared with a system cluster, and no TCP port is taken.
//
// Reusable by any test suite that needs a real PostgreSQL:
//   PrivatePostgres server;                      // initdb + start; throws with the log on failure
//   PgConnection db{server.conninfo()};          // superuser "postgres", database "postgres"
//   server.create_database("x", "template_db");  // a copy of a prepared template
//
// PostgreSQL refuses to run as root: run such tests as an ordinary user (./qm test does).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace quillomark::testing {

class PrivatePostgres {
public:
  // bin_dir holds initdb and postgres (Debian's PostgreSQL 15 by default).
  explicit PrivatePostgres(std::filesystem::path bin_dir = "/usr/lib/postgresql/15/bin");
  ~PrivatePostgres();

  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  // libpq connection string for a database of this server, as the superuser "postgres".
  [[nodiscard]] std::string conninfo(std::string_view database = "postgres") const;

  // CREATE DATABASE, optionally as a copy of a template database (which must have no
  // connections open). Names are quoted identifiers, so any text is safe.
  void create_database(std::string_view name, std::string_view template_name = {}) const;
  void drop_database(std::string_view name) const;

  [[nodiscard]] const std::filesystem::path& socket_dir() const { return root_; }

private:
  void start_server();
  void stop_server() noexcept;
  [[nodiscard]] std::string log_tail() const;

  std::filesystem::path bin_dir_;
  std::filesystem::path root_;
  pid_t server_pid_ = -1;
};

}  // namespace quillomark::testing
