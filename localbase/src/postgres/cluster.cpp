#include "postgres/cluster.hpp"

#include <vector>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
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

// Line `number` (from 1) of a text file; empty when the file or the line is missing.
std::string read_line(const fs::path& path, int number) {
  std::ifstream in(path);
  std::string line;
  for (int i = 0; i < number; ++i) {
    if (!std::getline(in, line)) return {};
  }
  return line;
}

std::optional<pid_t> recorded_pid(const fs::path& pid_file) {
  try {
    const int pid = std::stoi(read_line(pid_file, 1));
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What the process number of a postmaster.pid stands for now. A process that has ended but that
// its parent has not yet collected (a zombie) still passes kill(pid, 0), PostgreSQL's own test of
// whether its server runs, so the state comes from /proc.
enum class Recorded { ended, our_server, another_program };

Recorded recorded_process(pid_t pid, const fs::path& pgdata) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return Recorded::ended;
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = read_line(proc + "/stat", 1);
  const auto state_at = stat.rfind(") ");
  if (state_at == std::string::npos) return Recorded::ended;
  const char state = stat[state_at + 2];
  if (state == 'Z' || state == 'X') return Recorded::ended;
  // A server of this cluster runs in its data folder; the number may since have gone to any
  // other program, even another PostgreSQL, which must never be signalled.
  std::error_code error;
  const fs::path folder = fs::read_symlink(proc + "/cwd", error);
  if (!error && read_line(proc + "/comm", 1).starts_with("postgres") && fs::equivalent(folder, pgdata, error)) {
    return Recorded::our_server;
  }
  return Recorded::another_program;
}

// Whether processes are still attached to the shared memory that a postmaster.pid names (line 7:
// key and id). PostgreSQL finds a server's leftover processes through that file, so the file may
// only go once none is attached.
bool shared_memory_in_use(const fs::path& pid_file) {
  std::istringstream fields(read_line(pid_file, 7));
  unsigned long key = 0;
  int id = -1;
  if (!(fields >> key >> id)) return false;
  shmid_ds info{};
  return ::shmctl(id, IPC_STAT, &info) == 0 && info.shm_nattch > 0;
}

template <class Condition>
bool wait_until(Condition done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace

PostgresCluster::PostgresCluster(ClusterOptions options)
    : options_(std::move(options)),
      pgdata_(options_.data_dir / "postgres"),
      socket_dir_(options_.data_dir / "run"),
      log_file_(options_.data_dir / "logs" / "postgres.log") {
  const auto socket_file = this->socket_file();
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

std::uint16_t PostgresCluster::port_number() const { return options_.tcp_port ? options_.tcp_port : socket_only_port; }

fs::path PostgresCluster::socket_file() const { return socket_dir_ / (".s.PGSQL." + std::to_string(port_number())); }

// What an earlier localbase left behind when it ended uncleanly (kill -9): its PostgreSQL still
// running, or still shutting down, or ended without removing its postmaster.pid and not yet
// collected by its parent. The folder lock says no other localbase owns the cluster.
void PostgresCluster::clear_earlier_server() {
  const fs::path pid_file = pgdata_ / "postmaster.pid";
  const auto pid = recorded_pid(pid_file);
  if (!pid) return;
  const int number = static_cast<int>(*pid);
  if (recorded_process(*pid, pgdata_) == Recorded::our_server) {
    logger.warning("Stopping PostgreSQL process %d left running by an earlier localbase", number);
    ::kill(*pid, SIGINT);
    if (!wait_until([&] { return recorded_process(*pid, pgdata_) != Recorded::our_server; }, 60s)) {
      throw std::runtime_error("PostgreSQL process " + std::to_string(number) + ", left running by an earlier "
                               "localbase, did not stop within 60 s; stop it, then start localbase again");
    }
  }
  if (!fs::exists(pid_file)) return;  // it ended cleanly and took its files along
  // PostgreSQL would take the recorded process for its running server and refuse to start, on
  // the data folder's lock file and on its socket's.
  if (!wait_until([&] { return !shared_memory_in_use(pid_file); }, 10s)) {
    throw std::runtime_error("processes of the PostgreSQL that " + pid_file.string() + " names (process " +
                             std::to_string(number) + ") still use its shared memory; end them, then start again");
  }
  const bool ended = recorded_process(*pid, pgdata_) == Recorded::ended;
  const fs::path socket_lock = socket_file().string() + ".lock";
  for (const fs::path& lock_file : {socket_lock, pid_file}) {
    if (recorded_pid(lock_file) != pid) continue;
    logger.warning("Removing the stale %s: PostgreSQL process %d %s", lock_file.string(), number,
                   ended ? "has ended (its parent may not have collected it yet)"
                         : "is gone and its number now belongs to another program");
    std::error_code error;
    fs::remove(lock_file, error);
    if (error) throw std::runtime_error("cannot remove the stale " + lock_file.string() + ": " + error.message());
  }
}

void PostgresCluster::start() {
  clear_earlier_server();
  const std::string port = std::to_string(port_number());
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
         " port=" + std::to_string(port_number()) +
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
