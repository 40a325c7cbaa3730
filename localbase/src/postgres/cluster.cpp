#include "postgres/cluster.hpp"

#include <vector>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "postgres/connection.hpp"
#include "qm/log.hpp"

namespace localbase {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const qm::log::Logger logger("localbase.postgres");

constexpr std::uint16_t socket_only_port = 5432;  // names the socket file; no TCP port is opened

void make_private_dir(const fs::path& path, const std::optional<SystemUser>& owner) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) throw std::runtime_error("cannot create " + path.string() + ": " + error.message());
  if (::chmod(path.c_str(), 0700) != 0 ||
      (owner && ::chown(path.c_str(), owner->uid, owner->gid) != 0)) {
    throw std::runtime_error("cannot make " + path.string() + " private: " + std::strerror(errno));
  }
}

std::string read_first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool is_postgres_process(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name.starts_with("postgres");
}

}  // namespace

PostgresCluster::PostgresCluster(ClusterOptions options)
    : options_(std::move(options)),
      pgdata_(options_.data_dir / "postgres"),
      socket_dir_(options_.data_dir / "run"),
      log_file_(options_.data_dir / "logs" / "postgres.log") {
  const auto socket_file = socket_dir_ / (".s.PGSQL." + std::to_string(options_.tcp_port ? options_.tcp_port
                                                                                         : socket_only_port));
  if (socket_file.string().size() >= sizeof(sockaddr_un::sun_path)) {
    throw std::runtime_error("the data folder's path is too long for PostgreSQL's socket (" + socket_file.string() +
                             " exceeds " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
                             " characters); choose a shorter --data-dir");
  }
  if (::geteuid() == 0) run_as_ = find_system_user(options_.system_user);
  // Private to localbase's user; as root, PostgreSQL's system user must also pass through it to
  // reach its own folders inside. Only the holder of the folder's lock gets here.
  if (::chmod(options_.data_dir.c_str(), run_as_ ? 0711 : 0700) != 0) {
    throw std::runtime_error("cannot set the mode of " + options_.data_dir.string() + ": " + std::strerror(errno));
  }
  if (run_as_) {
    if (!user_can_enter(*run_as_, options_.data_dir)) {
      throw std::runtime_error("PostgreSQL runs as the system user \"" + run_as_->name + "\" (localbase runs as root), "
                               "which cannot reach " + options_.data_dir.string() +
                               "; choose a data folder it can reach, e.g. under /var/lib, or allow it through the "
                               "folders above (chmod o+x)");
    }
  }
  std::error_code error;
  fs::create_directories(log_file_.parent_path(), error);
  if (error) throw std::runtime_error("cannot create " + log_file_.parent_path().string() + ": " + error.message());
  make_private_dir(socket_dir_, run_as_);
  initialise();
  start();
}

PostgresCluster::~PostgresCluster() { stop(); }

void PostgresCluster::initialise() {
  if (fs::exists(pgdata_ / "PG_VERSION")) return;
  // initdb works in a folder beside the final one and the result is renamed into place, so an
  // interrupted first start is simply repeated.
  const fs::path staging = options_.data_dir / "postgres.init";
  fs::remove_all(staging);
  make_private_dir(staging, run_as_);
  const fs::path password_file = options_.data_dir / "run" / "initdb.password";
  {
    std::ofstream out(password_file);
    out << options_.superuser_password << "\n";
  }
  if (::chmod(password_file.c_str(), 0600) != 0 ||
      (run_as_ && ::chown(password_file.c_str(), run_as_->uid, run_as_->gid) != 0)) {
    fs::remove(password_file);
    throw std::runtime_error("cannot prepare " + password_file.string() + ": " + std::strerror(errno));
  }

  logger.info("Creating the PostgreSQL cluster in %s", pgdata_.string());
  std::vector<std::string> argv = {(options_.bin_dir / "initdb").string(), "--pgdata=" + staging.string(),
                                   "--username=postgres", "--pwfile=" + password_file.string(),
                                   // Only processes that can enter the private socket folder connect
                                   // over it; TCP needs the password.
                                   "--auth-local=trust", "--auth-host=scram-sha-256", "--encoding=UTF8",
                                   "--locale=C.UTF-8", "--no-instructions"};
  if (!options_.durable) argv.push_back("--no-sync");
  const fs::path initdb_log = options_.data_dir / "logs" / "initdb.log";
  int exit_code = -1;
  try {
    exit_code = wait_for_child(start_child({.argv = argv, .log_file = initdb_log, .run_as = run_as_}));
  } catch (...) {
    fs::remove(password_file);
    throw;
  }
  fs::remove(password_file);
  if (exit_code != 0) {
    throw std::runtime_error("initdb failed (is postgresql-15 installed? ./qm setup installs it):\n" +
                             file_tail(initdb_log));
  }
  fs::rename(staging, pgdata_);
}

// A PostgreSQL left running by a localbase that could not stop it (killed together with its
// whole process group before it could). The folder lock says no other localbase owns it.
void PostgresCluster::stop_orphan() {
  const std::string line = read_first_line(pgdata_ / "postmaster.pid");
  if (line.empty()) return;
  pid_t pid = 0;
  try {
    pid = static_cast<pid_t>(std::stoi(line));
  } catch (const std::exception&) {
    return;
  }
  if (pid <= 0 || ::kill(pid, 0) != 0 || !is_postgres_process(pid)) return;
  logger.warning("Stopping PostgreSQL process %d left running by an earlier localbase", static_cast<int>(pid));
  ::kill(pid, SIGINT);
  for (int attempt = 0; attempt < 600 && ::kill(pid, 0) == 0; ++attempt) std::this_thread::sleep_for(50ms);
}

void PostgresCluster::start() {
  stop_orphan();
  const std::string port = std::to_string(options_.tcp_port ? options_.tcp_port : socket_only_port);
  std::vector<std::string> argv = {(options_.bin_dir / "postgres").string(), "-D", pgdata_.string(),
                                   "-k", socket_dir_.string(), "-p", port,
                                   "-c", std::string("listen_addresses=") + (options_.tcp_port ? "127.0.0.1" : ""),
                                   "-c", "unix_socket_permissions=0700",
                                   // The change stream reads the write-ahead log by logical decoding.
                                   "-c", "wal_level=logical",
                                   "-c", "max_connections=50", "-c", "shared_buffers=32MB"};
  if (!options_.durable) {
    for (const char* setting : {"fsync=off", "synchronous_commit=off", "full_page_writes=off"}) {
      argv.insert(argv.end(), {"-c", setting});
    }
  }
  pid_ = start_child({.argv = argv, .log_file = log_file_, .run_as = run_as_, .signal_on_parent_death = SIGINT});

  const std::string ping = conninfo();
  for (int attempt = 0; attempt < 1200; ++attempt) {
    if (PQping(ping.c_str()) == PQPING_OK) return;
    if (exit_code_if_ended(pid_)) {
      pid_ = -1;
      throw std::runtime_error("PostgreSQL stopped while starting (" + log_file_.string() + "):\n" +
                               file_tail(log_file_));
    }
    std::this_thread::sleep_for(50ms);
  }
  stop();
  throw std::runtime_error("PostgreSQL did not accept connections within 60 s (" + log_file_.string() + "):\n" +
                           file_tail(log_file_));
}

std::string PostgresCluster::conninfo(std::string_view user) const {
  return "host=" + conninfo_value(socket_dir_.string()) +
         " port=" + std::to_string(options_.tcp_port ? options_.tcp_port : socket_only_port) +
         " user=" + conninfo_value(user) + " dbname=postgres application_name=localbase";
}

bool PostgresCluster::running() {
  if (pid_ <= 0) return false;
  if (exit_code_if_ended(pid_)) pid_ = -1;
  return pid_ > 0;
}

void PostgresCluster::stop() noexcept {
  if (pid_ <= 0) return;
  // Fast shutdown: ends open sessions and writes a checkpoint.
  stop_child(pid_, SIGINT, 60s);
  pid_ = -1;
  logger.info("PostgreSQL stopped");
}

}  // namespace localbase
