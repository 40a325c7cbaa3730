#include "app/services/process_handle.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <system_error>

extern char** environ;

namespace taskling {
namespace {

namespace net = qm::net;

using namespace std::chrono_literals;

constexpr auto poll_interval = 100ms;

// What the child gets instead of this process's descriptors: its three standard streams and
// nothing else. The service's own sockets (its listening port above all) must not live on in a
// browser that outlasts it.
class SpawnActions {
 public:
  SpawnActions() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
#ifdef __APPLE__
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_CLOEXEC_DEFAULT);
#else
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
#endif
  }
  ~SpawnActions() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  void open(int fd, const std::filesystem::path& path, int flags) {
    // Kept until the spawn: not every C library copies the path when the action is added.
    paths_.push_back(path.string());
    posix_spawn_file_actions_addopen(&actions_, fd, paths_.back().c_str(), flags, 0600);
  }
  [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }
  [[nodiscard]] const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  std::deque<std::string> paths_;
};

}  // namespace

void ProcessHandle::terminate() { send(SIGTERM); }
void ProcessHandle::kill() { send(SIGKILL); }

void ProcessHandle::send(int signal) {
  if (return_code_) return;  // its id may belong to another process by now
  // ESRCH (gone) and EPERM (not ours) are the two expected failures; neither needs handling.
  (void)::kill(pid_, signal);
}

net::awaitable<int> ProcessHandle::wait(std::optional<std::chrono::milliseconds> timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(0ms);
  while (!poll()) {
    if (timeout && std::chrono::steady_clock::now() >= deadline) {
      throw ProcessWaitTimeout("Process " + std::to_string(pid_) + " still runs after " +
                               std::to_string(timeout->count()) + " ms");
    }
    co_await net::sleep_for(poll_interval);
  }
  co_return *return_code_;
}

SpawnedProcess::~SpawnedProcess() {
  if (poll()) return;
  (void)::kill(pid(), SIGKILL);
  int status = 0;
  while (::waitpid(pid(), &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<int> SpawnedProcess::poll() {
  if (return_code()) return return_code();
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid(), &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == pid()) {
    set_return_code(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
  } else if (done < 0 && errno == ECHILD) {
    set_return_code(0);  // reaped elsewhere: gone, with its status unknown
  }
  return return_code();
}

std::optional<int> PidProcess::poll() {
  if (return_code()) return return_code();
  if (::kill(pid(), 0) != 0 && errno == ESRCH) set_return_code(0);
  return return_code();
}

std::unique_ptr<SpawnedProcess> spawn_process(const std::vector<std::string>& argv, const ProcessOutput& output) {
  if (argv.empty()) throw std::invalid_argument("spawn_process needs a program to start");
  SpawnActions actions;
  actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
  actions.open(STDOUT_FILENO, output.standard_output.value_or("/dev/null"), O_WRONLY | O_APPEND | O_CREAT);
  actions.open(STDERR_FILENO, output.standard_error.value_or("/dev/null"), O_WRONLY | O_APPEND | O_CREAT);

  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, argv.front().c_str(), actions.actions(), actions.attributes(), arguments.data(), environ);
  if (failed != 0) throw std::system_error(failed, std::generic_category(), "Could not start " + argv.front());
  return std::make_unique<SpawnedProcess>(pid);
}

net::awaitable<void> terminate_process(ProcessHandle* process) {
  if (process == nullptr || process->poll()) co_return;
  process->terminate();
  try {
    co_await process->wait(3000ms);
    co_return;
  } catch (const std::exception&) {
    // Still running (or the wait failed): fall through to SIGKILL.
  }
  process->kill();
  try {
    co_await process->wait(2000ms);
  } catch (const std::exception&) {
    // Nothing more to try; the rule ends here.
  }
}

}  // namespace taskling
