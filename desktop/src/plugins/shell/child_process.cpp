/*
 * Starts a child process with piped output and serves it from one thread until it ends. That
 * thread polls both outputs, the input when bytes are waiting, and a wake pipe through which other
 * threads interrupt the poll. Output is cut into lines and handed to the callbacks on that thread.
 * Once both outputs have closed, it waits for the exit, reaps the child and reports how it ended.
 * The mutex guards the waiting input and the closed, stopping and reaped flags; the destructor
 * kills, stops and joins in that order.
 */
#include "plugins/shell/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace rookwise_lib {
namespace {

// A line longer than this is passed on in pieces rather than held without bound.
constexpr std::size_t kMaxLineBytes = 1 << 20;

struct Pipe {
  int read = -1;
  int write = -1;
};

// Both ends are marked close-on-exec, so a child keeps only the copies made for it by dup2.
Pipe make_pipe() {
  int fds[2];
#ifdef __linux__
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
#else
  if (::pipe(fds) != 0) throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  return {fds[0], fds[1]};
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Resetting to -1 makes a second call harmless; the number may by then belong to another open
// file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Splits a byte stream into lines without their line ends ("\n" or "\r\n").
class LineSplitter {
 public:
  // Only a reference is kept, so the function must outlive the splitter.
  explicit LineSplitter(const std::function<void(std::string)>& sink) : sink_(sink) {}

  // Text without a line end stays pending between calls: "a\r\nb" emits "a" and holds "b" until
  // more arrives or finish() is called.
  void feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == '\n') {
        emit();
      } else {
        pending_.push_back(data[i]);
        if (pending_.size() >= kMaxLineBytes) emit();
      }
    }
  }
  void finish() {
    if (!pending_.empty()) emit();
  }

 private:
  void emit() {
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    if (sink_) sink_(std::move(pending_));
    // A moved-from string has unspecified content, so it is cleared before the next line.
    pending_.clear();
  }
  const std::function<void(std::string)>& sink_;
  std::string pending_;
};

// Builds "NAME=value" texts from the inherited variables, unless they are to be cleared, with
// those of the spec laid over them.
std::vector<std::string> build_environment(const ChildSpec& spec) {
  std::map<std::string, std::string> variables;
  if (!spec.clear_environment) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      const std::size_t equals = text.find('=');
      if (equals == std::string_view::npos) continue;
      // Splits at the first equals sign, so "A=b=c" is A with "b=c"; emplace keeps the first of
      // duplicate names.
      variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
  }
  for (const auto& [name, value] : spec.environment) variables[name] = value;
  std::vector<std::string> out;
  out.reserve(variables.size());
  for (const auto& [name, value] : variables) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into the given strings, which must stay alive and unchanged while the list is
// used. The closing null marks its end for posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// Shared by the owner's threads and the I/O thread. After the start, the I/O thread alone closes
// the three stream descriptors.
struct ChildProcess::State {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  Pipe wake;
  ChildEvents events;
  std::thread io_thread;

  std::mutex mutex;
  std::string pending_stdin;
  bool stdin_closed = false;
  bool stopping = false;
  bool reaped = false;

  void notify() {
    const char byte = 1;
    // The result can be ignored: if the pipe is full, the bytes already in it will wake the poll.
    [[maybe_unused]] const auto written = ::write(wake.write, &byte, 1);
  }

  bool is_stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  void run_io();
  void write_pending_stdin();
  ChildExit wait_for_exit();
};

void ChildProcess::State::write_pending_stdin() {
  std::lock_guard lock(mutex);
  while (!pending_stdin.empty()) {
    const ssize_t n = ::write(stdin_fd, pending_stdin.data(), pending_stdin.size());
    if (n > 0) {
      // A pipe may take only part: of 100000 bytes with 65536 accepted, 34464 stay for the next
      // round.
      pending_stdin.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    // A full pipe is no error; the bytes stay queued until poll reports room.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // The child closed its input (EPIPE) or the pipe broke: nothing more can be delivered.
    pending_stdin.clear();
    stdin_closed = true;
    close_fd(stdin_fd);
    return;
  }
}

ChildExit ChildProcess::State::wait_for_exit() {
  // Wait without reaping first, then reap under the lock that kill() takes, so that kill() never
  // signals an id the system has handed to another process.
  siginfo_t info{};
  // WNOWAIT leaves the ended child as a zombie, which keeps its id reserved until waitpid below.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  {
    std::lock_guard lock(mutex);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  }
  ChildExit exit;
  // A normal end sets only the code, an end by a signal only the signal.
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  return exit;
}

void ChildProcess::State::run_io() {
  // A write to a child that has closed its input must fail with EPIPE, not end the shell.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  LineSplitter out(events.on_stdout);
  LineSplitter err(events.on_stderr);
  std::array<char, 65536> buffer{};
  bool stopped = false;
  // Ends when both outputs have closed, not when the child exits, so output still in the pipes is
  // read first.
  while ((stdout_fd >= 0 || stderr_fd >= 0) && !stopped) {
    std::vector<pollfd> fds{{wake.read, POLLIN, 0}};
    if (stdout_fd >= 0) fds.push_back({stdout_fd, POLLIN, 0});
    if (stderr_fd >= 0) fds.push_back({stderr_fd, POLLIN, 0});
    bool wants_write = false;
    {
      std::lock_guard lock(mutex);
      // Room is polled for only while bytes wait; an idle pipe is nearly always writable and would
      // make the loop spin.
      wants_write = stdin_fd >= 0 && !pending_stdin.empty();
    }
    if (wants_write) fds.push_back({stdin_fd, POLLOUT, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      if (events.on_error) events.on_error(std::string("waiting for the child's output failed: ") + std::strerror(errno));
      break;
    }
    for (const pollfd& entry : fds) {
      if (entry.revents == 0) continue;
      if (entry.fd == wake.read) {
        // Draining works because the read end is non-blocking: an empty pipe returns an error and
        // ends the loop.
        while (::read(wake.read, buffer.data(), buffer.size()) > 0) {
        }
        stopped = is_stopping();
      } else if (entry.fd == stdin_fd) {
        write_pending_stdin();
      } else {
        const bool is_stdout = entry.fd == stdout_fd;
        const ssize_t n = ::read(entry.fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        LineSplitter& lines = is_stdout ? out : err;
        // Zero means the writers have closed the pipe; a last line without a line end is passed on
        // before closing.
        if (n <= 0) {
          lines.finish();
          close_fd(is_stdout ? stdout_fd : stderr_fd);
        } else {
          lines.feed(buffer.data(), static_cast<std::size_t>(n));
        }
      }
    }
  }
  // Still open only if the loop ended early, by a stop or a failed poll.
  close_fd(stdout_fd);
  close_fd(stderr_fd);
  const ChildExit exit = wait_for_exit();
  {
    std::lock_guard lock(mutex);
    // From here write_stdin() throws instead of queuing bytes that would not be delivered.
    stdin_closed = true;
    close_fd(stdin_fd);
  }
  // An end caused by the destructor is not reported, whereas one caused by kill() alone is.
  if (!is_stopping() && events.on_terminated) events.on_terminated(exit);
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const ChildSpec& spec, ChildEvents events) {
  auto state = std::make_shared<State>();
  state->events = std::move(events);
  Pipe in = make_pipe();
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  state->wake = make_pipe();
  // Only the parent's ends are non-blocking; the child's ends keep the blocking behaviour programs
  // expect.
  set_nonblocking(in.write);
  set_nonblocking(state->wake.read);
  set_nonblocking(state->wake.write);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.stdin_pipe) {
    // The copy made by dup2 loses the close-on-exec flag, so it survives into the program while
    // the original closes.
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  if (spec.working_directory) {
    posix_spawn_file_actions_addchdir_np(&actions, spec.working_directory->c_str());
  }
  // The child starts with default signal handling, whatever the shell ignores or blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_texts{spec.program.string()};
  argv_texts.insert(argv_texts.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<std::string> env_texts = build_environment(spec);
  auto argv = c_strings(argv_texts);
  auto envp = c_strings(env_texts);
  pid_t pid = -1;
  // The error number is the return value, not errno. The program is taken as a path, without a
  // search of PATH.
  const int error = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in.read);
  ::close(out.write);
  ::close(err.write);
  // The parent's copies of the child's ends are closed by now; an open write end would keep the
  // outputs from ever reporting their end.
  if (error != 0) {
    ::close(in.write);
    ::close(out.read);
    ::close(err.read);
    ::close(state->wake.read);
    ::close(state->wake.write);
    throw std::runtime_error("Failed to start " + spec.program.string() + ": " + std::strerror(error));
  }
  state->pid = pid;
  if (spec.stdin_pipe) {
    state->stdin_fd = in.write;
  } else {
    ::close(in.write);
    state->stdin_closed = true;
  }
  state->stdout_fd = out.read;
  state->stderr_fd = err.read;
  // The thread gets a bare pointer, valid because the destructor joins it before the state is
  // released.
  state->io_thread = std::thread([raw = state.get()] { raw->run_io(); });
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Must not run inside one of the callbacks: they run on the I/O thread, which would then join
// itself.
ChildProcess::~ChildProcess() {
  kill();
  {
    std::lock_guard lock(state_->mutex);
    // Killing alone may not end the loop, since a grandchild can hold the outputs open; the flag
    // and the wake byte do.
    state_->stopping = true;
  }
  state_->notify();
  if (state_->io_thread.joinable()) state_->io_thread.join();
  // Closed only after the join, because the thread polls this pipe until it stops.
  close_fd(state_->wake.read);
  close_fd(state_->wake.write);
}

pid_t ChildProcess::pid() const { return state_->pid; }

// Only queues the bytes and wakes the I/O thread, so it never blocks on a slow child; success does
// not mean the child has read them.
void ChildProcess::write_stdin(std::string bytes) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stdin_closed) {
      throw std::runtime_error("the standard input of process " + std::to_string(state_->pid) + " is closed");
    }
    state_->pending_stdin += bytes;
  }
  state_->notify();
}

bool ChildProcess::kill() {
  std::lock_guard lock(state_->mutex);
  // The id may belong to another process once reaped, so nothing is signalled then. The lock keeps
  // reaping from happening between check and signal.
  if (state_->reaped) return false;
  return ::kill(state_->pid, SIGKILL) == 0;
}

}  // namespace rookwise_lib
