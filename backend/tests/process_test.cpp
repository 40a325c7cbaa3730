// Process handles, the termination rule, commands and the process table, on real processes.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "app/services/command_runner.hpp"
#include "app/services/process_handle.hpp"
#include "app/services/process_table.hpp"
#include "qm/testing/run_loop.hpp"
#include "qm/testing/temp_dir.hpp"

namespace taskling {
namespace {

using namespace std::chrono_literals;
using qm::testing::run_loop;

// A sleep whose command line no other process shares.
std::vector<std::string> unique_sleep() {
  std::random_device random;
  return {"/bin/sleep", "1000." + std::to_string(random() % 1'000'000'000)};
}

class ProcessTest : public ::testing::Test {
 protected:
  template <class T>
  T run(qm::net::awaitable<T> task) {
    return run_loop(context_, std::move(task));
  }
  qm::net::asio::io_context context_;
};

TEST_F(ProcessTest, AChildsExitCodeIsItsStatusOrMinusTheSignal) {
  const auto exits = spawn_process({"/bin/sh", "-c", "exit 3"});
  EXPECT_EQ(run(exits->wait(30s)), 3);
  EXPECT_EQ(exits->return_code(), 3);

  const auto killed = spawn_process(unique_sleep());
  EXPECT_EQ(killed->poll(), std::nullopt);
  killed->kill();
  EXPECT_EQ(run(killed->wait(30s)), -SIGKILL);
  killed->terminate();  // gone and reaped: no signal goes to whatever has its id now
}

TEST_F(ProcessTest, WaitingPastTheTimeLimitThrowsAndLeavesTheProcessAlone) {
  const auto sleeper = spawn_process(unique_sleep());
  EXPECT_THROW(run(sleeper->wait(200ms)), ProcessWaitTimeout);
  EXPECT_EQ(sleeper->poll(), std::nullopt);
}

TEST_F(ProcessTest, AProcessKnownByItsIdIsRunningUntilItIsGone) {
  const auto child = spawn_process(unique_sleep());
  PidProcess by_id(child->pid());
  EXPECT_EQ(by_id.poll(), std::nullopt);
  by_id.terminate();
  EXPECT_EQ(run(child->wait(30s)), -SIGTERM);  // reaped, so the id no longer exists
  EXPECT_EQ(run(by_id.wait(30s)), 0);
  EXPECT_EQ(by_id.return_code(), 0);
}

TEST_F(ProcessTest, TheTerminationRuleEndsAProcessThatIgnoresSigterm) {
  // The trap is set before the ready line, so SIGTERM cannot arrive before it is ignored.
  const qm::testing::TempDir scratch;
  const auto ready = scratch.path() / "ready";
  const auto stubborn = spawn_process({"/bin/sh", "-c", "trap '' TERM; : > '" + ready.string() + "'; while :; do sleep 0.1; done"});
  EXPECT_TRUE(run(qm::testing::wait_until([&] { return std::filesystem::exists(ready); })));
  run(terminate_process(stubborn.get()));
  EXPECT_EQ(stubborn->return_code(), -SIGKILL);

  const auto polite = spawn_process(unique_sleep());
  run(terminate_process(polite.get()));
  EXPECT_EQ(polite->return_code(), -SIGTERM);

  run(terminate_process(nullptr));  // no handle: nothing to do
  run(terminate_process(polite.get()));  // already ended: nothing to do
  EXPECT_EQ(polite->return_code(), -SIGTERM);
}

TEST_F(ProcessTest, AChildGetsItsStandardStreamsAndNoOtherDescriptor) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);  // inheritable on purpose, like a socket opened without O_CLOEXEC
  const std::string inherited = "/proc/self/fd/" + std::to_string(pipe_ends[1]);
  const auto probe = spawn_process({"/usr/bin/test", "-e", inherited});
  EXPECT_EQ(run(probe->wait(30s)), 1) << "descriptor " << pipe_ends[1] << " leaked into the child";
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

TEST_F(ProcessTest, AProgramThatCannotStartIsAnErrorNamingIt) {
  try {
    (void)spawn_process({"/nonexistent/browser"});
    FAIL() << "starting a missing program must fail";
  } catch (const std::system_error& failure) {
    EXPECT_NE(std::string(failure.what()).find("/nonexistent/browser"), std::string::npos) << failure.what();
  }
}

TEST_F(ProcessTest, ACommandsOutputAndStatusAreCollected) {
  const qm::testing::TempDir scratch;
  const auto errors = scratch.path() / "errors.log";
  std::vector<std::string> argv{"/bin/sh", "-c", "echo out; echo err >&2; exit 4"};
  const CommandResult printed = run(run_command(std::move(argv), 30s, errors));
  EXPECT_EQ(printed.exit_code, 4);
  EXPECT_EQ(printed.standard_output, "out\n");
  std::ifstream in(errors);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "err\n");
}

TEST_F(ProcessTest, ACommandPastItsLimitIsKilled) {
  const std::vector<std::string> argv = unique_sleep();
  EXPECT_THROW(run(run_command(argv, 200ms)), CommandTimeout);
  EXPECT_TRUE(run(find_processes(argv[0] + " " + argv[1])).empty());
}

TEST_F(ProcessTest, TheProcessTableFindsCommandLinesContainingThePattern) {
  const std::vector<std::string> argv = unique_sleep();
  const std::string pattern = argv[0] + " " + argv[1];  // spans two arguments, as pgrep -f sees them
  EXPECT_TRUE(run(find_processes(pattern)).empty());
  const auto sleeper = spawn_process(argv);
  // Until the child has executed the program, its command line is still this test's.
  const auto once_started = [&]() -> qm::net::awaitable<std::vector<pid_t>> {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      std::vector<pid_t> found = co_await find_processes(pattern);
      if (!found.empty()) co_return found;
      co_await qm::net::sleep_for(20ms);
    }
    co_return std::vector<pid_t>{};
  };
  EXPECT_EQ(run(once_started()), std::vector<pid_t>{sleeper->pid()});
  sleeper->kill();
  run(sleeper->wait(30s));
  EXPECT_TRUE(run(find_processes(pattern)).empty());

  EXPECT_TRUE(run(find_processes("")).empty());
  // This test's own command line holds its program name; it is never reported.
  const auto own = run(find_processes(::program_invocation_name));
  EXPECT_EQ(std::ranges::count(own, ::getpid()), 0);
}

}  // namespace
}  // namespace taskling
