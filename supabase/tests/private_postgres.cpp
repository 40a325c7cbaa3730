/*
 * Runs initdb and a PostgreSQL server as child processes inside a temporary folder that holds the
 * data, the logs and the socket. Construction returns only once the server answers a ping, and
 * failures carry log text in the exception. The process id doubles as the running state: -1 means
 * there is nothing to stop, so clean-up can run at any stage. Databases are created and dropped
 * over short-lived connections to the "postgres" database.
 */
#include "private_postgres.hpp"

#include "pg_connection.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace quillomark::testing {
namespace {

namespace fs = std::filesystem;

// Starts a program with its output going to log_path; returns its process id.
pid_t spawn_logged(const std::vector<std::string>& argv, const fs::path& log_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the opening of stdout, since it duplicates whatever stdout points to at that
  // moment.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  // posix_spawn wants mutable pointers but does not change the text; they point into argv, which
  // outlives the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno.
  if (error != 0) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error) +
                             " (is postgresql-15 installed? ./qm setup installs it)");
  }
  return pid;
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait, which is then simply repeated. A child killed by a signal
    // also yields -1, so callers need only compare with 0.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const fs::path& path) {
  // A file that cannot be opened gives empty text here, so the error message being built from it
  // is still thrown.
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string quote_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    // A quote inside the name is doubled: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

PrivatePostgres::PrivatePostgres(fs::path bin_dir) : bin_dir_(std::move(bin_dir)) {
  if (geteuid() == 0) {
    throw std::runtime_error("PostgreSQL refuses to run as root: run the tests as an ordinary user "
                             "(./qm test does this as root)");
  }
  std::string pattern = (fs::temp_directory_path() / "qm-pg-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
  // afterwards.
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error("cannot create a temporary folder for PostgreSQL: " +
                             std::string(std::strerror(errno)));
  }
  root_ = pattern;
  try {
    const auto data = root_ / "data";
    const int initdb = wait_for_exit(spawn_logged(
        {(bin_dir_ / "initdb").string(), "--pgdata=" + data.string(), "--username=postgres",
         "--auth=trust", "--encoding=UTF8", "--locale=C.UTF-8", "--no-sync", "--no-instructions"},
        root_ / "initdb.log"));
    if (initdb != 0) {
      throw std::runtime_error("initdb failed:\n" + read_file(root_ / "initdb.log"));
    }
    start_server();
  } catch (...) {
    // The destructor does not run when the constructor throws, so the same clean-up is done here.
    // If initdb failed, no server was started and stop_server returns at once.
    stop_server();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    throw;
  }
}

PrivatePostgres::~PrivatePostgres() {
  // The server must be gone before its folder is removed, as it would still be writing there.
  stop_server();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void PrivatePostgres::start_server() {
  // Durability settings are off: the cluster lives only as long as the test. Logical WAL lets a
  // change stream built on logical decoding run against it, as on the hosted service.
  server_pid_ = spawn_logged(
      {(bin_dir_ / "postgres").string(), "-D", (root_ / "data").string(), "-k", root_.string(),
       "-c", "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
       "full_page_writes=off", "-c", "max_connections=30", "-c", "shared_buffers=32MB", "-c", "wal_level=logical"},
      root_ / "server.log");

  const std::string ping = conninfo();
  // 600 attempts with 50 ms pauses give the 30 s named in the message below.
  for (int attempt = 0; attempt < 600; ++attempt) {
    if (PQping(ping.c_str()) == PQPING_OK) return;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the server is alive and its id once it has exited. The
    // exit is then already collected, so the id is cleared to keep stop_server from signalling a
    // process that may have reused it.
    if (waitpid(server_pid_, &status, WNOHANG) == server_pid_) {
      server_pid_ = -1;
      throw std::runtime_error("PostgreSQL stopped while starting:\n" + log_tail());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("PostgreSQL did not accept connections within 30 s:\n" + log_tail());
}

void PrivatePostgres::stop_server() noexcept {
  // Besides avoiding a second stop, this guard matters because kill with -1 would signal every
  // process the user may signal.
  if (server_pid_ <= 0) return;
  kill(server_pid_, SIGINT);  // fast shutdown: ends sessions, no checkpoint wait for clients
  wait_for_exit(server_pid_);
  server_pid_ = -1;
}

std::string PrivatePostgres::log_tail() const {
  const std::string log = read_file(root_ / "server.log");
  return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
}

std::string PrivatePostgres::conninfo(std::string_view database) const {
  // Values are single-quoted in a libpq connection string; the folder comes from mkdtemp and the
  // database names from tests, neither holds quotes or backslashes.
  return "host='" + root_.string() + "' user='postgres' dbname='" + std::string(database) + "'";
}

void PrivatePostgres::create_database(std::string_view name, std::string_view template_name) const {
  // Connects to "postgres", because a database cannot be dropped, nor copied by others, while a
  // session is open on it.
  PgConnection admin(conninfo());
  std::string sql = "create database " + quote_identifier(name);
  // The file_copy strategy copies the template's files directly instead of writing each block to
  // the WAL.
  if (!template_name.empty()) sql += " template " + quote_identifier(template_name) + " strategy file_copy";
  admin.exec(sql);
}

void PrivatePostgres::drop_database(std::string_view name) const {
  PgConnection admin(conninfo());
  // "with (force)" ends sessions still open on the database, which would otherwise make the drop
  // fail.
  admin.exec("drop database if exists " + quote_identifier(name) + " with (force)");
}

}  // namespace quillomark::testing
