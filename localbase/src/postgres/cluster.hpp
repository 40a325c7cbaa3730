#pragma once
// localbase's own PostgreSQL 15: a cluster in <data>/postgres, made by initdb on first start,
// listening on a Unix socket in <data>/run (and on 127.0.0.1 only when a TCP port is set), its log
// in <data>/logs/postgres.log. Started by the constructor, stopped by the destructor; if localbase
// dies, the kernel tells PostgreSQL to shut down too.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "child_process.hpp"

namespace localbase {

struct ClusterOptions {
  std::filesystem::path data_dir;
  std::filesystem::path bin_dir = "/usr/lib/postgresql/15/bin";
  std::uint16_t tcp_port = 0;       // 0: Unix socket only
  std::string superuser_password;   // for TCP connections; set when the cluster is made
  std::string system_user;          // used only when running as root
  bool durable = true;
};

class PostgresCluster {
 public:
  // Throws std::runtime_error with PostgreSQL's own words when it cannot initialise or start.
  explicit PostgresCluster(ClusterOptions options);
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // libpq connection string for a login role over the Unix socket.
  [[nodiscard]] std::string conninfo(std::string_view user = "postgres") const;
  // Whether the server is still running; false once it has ended for any reason.
  [[nodiscard]] bool running();
  [[nodiscard]] const std::filesystem::path& log_file() const { return log_file_; }

  void stop() noexcept;

 private:
  void initialise();
  [[nodiscard]] std::uint16_t port_number() const;
  [[nodiscard]] std::filesystem::path socket_file() const;
  void clear_earlier_server();
  void start();

  ClusterOptions options_;
  std::filesystem::path pgdata_;
  std::filesystem::path socket_dir_;
  std::filesystem::path log_file_;
  std::optional<SystemUser> run_as_;
  pid_t pid_ = -1;
};

}  // namespace localbase
