/*
 * Starts a program with both output streams on pipes and collects what it writes as lines. Nothing
 * is read in the background: output moves only while wait_for_line or wait_for_exit runs, each
 * looping over read_available, which polls and lets take_in split the bytes into lines. An fd of
 * -1 marks a stream that has ended, and status_ is set once the child has been reaped. After that
 * its pid is never signalled or waited for again, because the system may reuse it.
 */
#include "qm/testing/child_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace qm::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so call it before anything else can change that.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// The pointers refer into texts, which must stay alive and unchanged while they are in use. The
// closing null ends the list, as the spawn call requires.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Environment Environment::current() {
  Environment environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Split at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    environment.variables_[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  return environment;
}

Environment& Environment::set(std::string name, std::string value) {
  variables_[std::move(name)] = std::move(value);
  return *this;
}

Environment& Environment::unset(const std::string& name) {
  variables_.erase(name);
  return *this;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  for (const auto& [name, value] : variables_) out.push_back(name + "=" + value);
  return out;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& environment) {
  if (argv.empty()) throw std::invalid_argument("ChildProcess needs a program to run");
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these ends out of other children, where a stray write end would hold back
  // end of stream. The copies made by dup2 below do not carry the flag, so the child keeps its
  // output.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) fail("pipe");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    fail("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its input sees end of file at once instead of waiting on the test's
  // terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

  // Local copies, since c_strings needs texts it can modify; they have to last until the spawn
  // call returns.
  std::vector<std::string> arguments = argv;
  std::vector<std::string> variables = environment.entries();
  std::vector<char*> c_argv = c_strings(arguments);
  std::vector<char*> c_env = c_strings(variables);
  const int spawned = ::posix_spawnp(&pid_, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // This process has just closed its write ends; otherwise the reads would never see end of
  // stream. The read ends become non-blocking so that take_in can drain them and return.
  out_.fd = out_pipe[0];
  err_.fd = err_pipe[0];
  ::fcntl(out_.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(err_.fd, F_SETFL, O_NONBLOCK);
  // The destructor does not run when a constructor throws, so the read ends are closed by hand.
  // posix_spawnp returns its error number, which is why errno is not used.
  if (spawned != 0) {
    ::close(out_.fd);
    ::close(err_.fd);
    throw std::system_error(spawned, std::generic_category(), "cannot start " + argv[0]);
  }
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    // Blocking is fine after SIGKILL, and without the wait a zombie would remain.
    reap(true);
  }
  if (out_.fd >= 0) ::close(out_.fd);
  if (err_.fd >= 0) ::close(err_.fd);
}

void ChildProcess::send_signal(int signal) const {
  if (!status_) ::kill(pid_, signal);
}

// Returns true once the exit status is known. Without block, waitpid gives 0 for a running child
// and the result is false. An exit with code 3 is stored as exited, code 3, signal 0; a death by
// SIGKILL as not exited, code 0, signal 9.
bool ChildProcess::reap(bool block) {
  if (status_) return true;
  int raw = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) return false;
  ExitStatus status;
  status.exited = WIFEXITED(raw);
  status.code = status.exited ? WEXITSTATUS(raw) : 0;
  status.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  status_ = status;
  return true;
}

void ChildProcess::take_in(Pipe& pipe) {
  char buffer[4096];
  while (pipe.fd >= 0) {
    const ssize_t n = ::read(pipe.fd, buffer, sizeof buffer);
    if (n > 0) {
      pipe.partial.append(buffer, static_cast<std::size_t>(n));
      std::size_t line_end;
      // One read may hold several lines or part of one: "ab\ncd" stores "ab" and leaves "cd" in
      // partial for the next read to complete.
      while ((line_end = pipe.partial.find('\n')) != std::string::npos) {
        pipe.lines.push_back(pipe.partial.substr(0, line_end));
        pipe.partial.erase(0, line_end + 1);
      }
      continue;
    }
    // Nothing more for now; the stream stays open and the caller polls again.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // End of stream (or a broken pipe): keep an unterminated last line.
    if (!pipe.partial.empty()) pipe.lines.push_back(std::move(pipe.partial));
    pipe.partial.clear();
    ::close(pipe.fd);
    pipe.fd = -1;
  }
}

bool ChildProcess::read_available(std::chrono::milliseconds wait) {
  pollfd fds[2];
  nfds_t count = 0;
  for (Pipe* pipe : {&out_, &err_}) {
    // Only open pipes are polled, as an ended one has no descriptor to wait on.
    if (pipe->fd >= 0) fds[count++] = pollfd{pipe->fd, POLLIN, 0};
  }
  if (count == 0) return false;
  ::poll(fds, count, static_cast<int>(wait.count()));
  // The result of poll is not needed: after a timeout or an interruption these reads simply find
  // nothing.
  take_in(out_);
  take_in(err_);
  return out_.fd >= 0 || err_.fd >= 0;
}

std::optional<std::string> ChildProcess::wait_for_line(Stream stream, std::string_view text,
                                                       std::chrono::milliseconds deadline) {
  const Pipe& pipe = stream == Stream::out ? out_ : err_;
  const auto until = Clock::now() + deadline;
  // Starts at the first line ever read, so text that arrived during an earlier wait is found too,
  // and repeating a call returns the same line again.
  std::size_t checked = 0;
  while (true) {
    for (; checked < pipe.lines.size(); ++checked) {
      if (pipe.lines[checked].find(text) != std::string::npos) return pipe.lines[checked];
    }
    if (pipe.fd < 0) return std::nullopt;  // the stream has ended and every line was looked at
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Short waits bring the loop back to the deadline check. Both streams are read, so a child
    // filling the other pipe does not block.
    read_available(std::min(left, std::chrono::milliseconds(100)));
  }
}

std::optional<ExitStatus> ChildProcess::wait_for_exit(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  while (!reap(false)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // Giving up leaves the child running; the destructor or a later call deals with it.
    if (left.count() <= 0) return std::nullopt;
    // Output keeps being read so that a child writing a lot never blocks on a full pipe.
    if (!read_available(std::min(left, std::chrono::milliseconds(20)))) {
      ::usleep(20'000);
    }
  }
  // Output written just before the exit may still be in the pipes. These reads do not block, even
  // if a grandchild holds a pipe open.
  take_in(out_);
  take_in(err_);
  return status_;
}

const std::vector<std::string>& ChildProcess::lines(Stream stream) const {
  return stream == Stream::out ? out_.lines : err_.lines;
}

bool ChildProcess::any_line_contains(Stream stream, std::string_view text) const {
  for (const std::string& line : lines(stream)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// All of stdout comes before stderr, so the text does not show how the two were interleaved. An
// unfinished last line is missing until its stream ends.
std::string ChildProcess::transcript() const {
  std::string text;
  for (const std::string& line : out_.lines) text.append("[stdout] ").append(line).append("\n");
  for (const std::string& line : err_.lines) text.append("[stderr] ").append(line).append("\n");
  return text;
}

int free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reads the choice back in network byte order.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    fail("bind 127.0.0.1:0");
  }
  ::close(fd);
  // The port is already released here, so another process can take it before the caller binds it.
  return ntohs(address.sin_port);
}

}  // namespace qm::testing
