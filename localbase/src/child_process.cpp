/*
 * Starts programs with fork and execve, watches them through waitpid and stops them, first
 * politely and then by force. Everything a child needs is built before the fork, and the child
 * then only makes system calls until the new program replaces it. An ended child's status can be
 * collected once, so callers should keep the exit code they receive.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace localbase {
namespace {

// The pointers refer to the strings in `texts`, which must outlive the result unchanged. The
// closing null is how execve finds the end of the list.
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Between fork and exec only async-signal-safe calls: everything else is prepared before.
[[noreturn]] void become_child(const ChildOptions& options, int log_fd, pid_t parent, char** argv, char** envp) {
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
  ::dup2(log_fd, STDOUT_FILENO);
  ::dup2(log_fd, STDERR_FILENO);
  ::setpgid(0, 0);  // a terminal's Ctrl-C reaches localbase only, which stops its children in order
  if (options.run_as) {
    // The order matters: setuid gives up root, without which the groups could no longer be
    // changed.
    if (::setgroups(0, nullptr) != 0 || ::setgid(options.run_as->gid) != 0 || ::setuid(options.run_as->uid) != 0) {
      _exit(126);
    }
  }
  // After the user change, which would clear it.
  if (options.signal_on_parent_death != 0) {
    ::prctl(PR_SET_PDEATHSIG, options.signal_on_parent_death);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent id
    // reveals that case.
    if (::getppid() != parent) _exit(125);
  }
  ::execve(argv[0], argv, envp);
  // Reached only when execve fails. start_child has returned a pid by then, so the failure shows
  // up as exit code 127, beside 126 for a failed user change and 125 for a lost parent.
  _exit(127);
}

}  // namespace

SystemUser find_system_user(const std::string& name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    throw std::runtime_error("there is no system user \"" + name + "\" to run PostgreSQL as (localbase runs as root, "
                             "which PostgreSQL refuses); install postgresql-15, which creates \"postgres\", or set "
                             "\"postgres_system_user\" in the settings");
  }
  return SystemUser{found->pw_uid, found->pw_gid, name};
}

pid_t start_child(const ChildOptions& options) {
  if (options.argv.empty()) throw std::invalid_argument("start_child needs a program");
  // O_CLOEXEC closes this descriptor at exec, while the copies made by dup2 stay open as the
  // program's output and error.
  const int log_fd = ::open(options.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) {
    throw std::runtime_error("cannot open the log file " + options.log_file.string() + ": " + std::strerror(errno));
  }
  if (options.run_as && ::fchown(log_fd, options.run_as->uid, options.run_as->gid) != 0) {
    ::close(log_fd);
    throw std::runtime_error("cannot hand " + options.log_file.string() + " to " + options.run_as->name + ": " +
                             std::strerror(errno));
  }
  auto argv = c_strings(options.argv);
  std::vector<char*> envp = options.environment ? c_strings(*options.environment) : std::vector<char*>{};
  char** environment = options.environment ? envp.data() : environ;
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(log_fd);
    throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(errno));
  }
  if (pid == 0) become_child(options, log_fd, parent, argv.data(), environment);
  ::close(log_fd);
  return pid;
}

// Never blocks. A call that returns a code also reaps the child, so asking again about the same
// pid gives -1.
std::optional<int> exit_code_if_ended(pid_t pid) {
  int status = 0;
  const pid_t done = ::waitpid(pid, &status, WNOHANG);
  if (done == 0) return std::nullopt;
  if (done < 0) return -1;  // not ours any more: treat as ended
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int wait_for_child(pid_t pid) {
  int status = 0;
  // A signal handler may interrupt the wait, which is then simply resumed; other errors mean there
  // is no such child to wait for.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Checks for an earlier end before signalling, then polls every 20 ms until the grace runs out.
// The final wait reaps the killed child, so it does not stay behind as a zombie.
void stop_child(pid_t pid, int signal, std::chrono::milliseconds grace) {
  if (exit_code_if_ended(pid)) return;
  ::kill(pid, signal);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (exit_code_if_ended(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  wait_for_child(pid);
}

// Tries it out in a short-lived child, since giving up root cannot be undone in localbase itself.
// Only exit code 0 counts as yes; a failed fork or user change gives false.
bool user_can_enter(const SystemUser& user, const std::filesystem::path& path) {
  const std::string folder = path.string();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) _exit(2);
    _exit(::access(folder.c_str(), X_OK) == 0 ? 0 : 1);
  }
  return wait_for_child(pid) == 0;
}

// A file of 5000 bytes gives "…" and its last 3000 by default; one that cannot be opened gives an
// empty string.
std::string file_tail(const std::filesystem::path& path, std::size_t bytes) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  return all.size() > bytes ? "…" + all.substr(all.size() - bytes) : all;
}

}  // namespace localbase
