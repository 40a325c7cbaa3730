/*
 * Calls native_commands::handle directly, without a dispatcher, and looks at two results: whether
 * the name was taken and what was answered. The process id command is compared with this test's
 * own pid. The kill command is run with no matching process, with a real child shell that matches,
 * and with a PATH that holds no programs.
 */
#include "commands/native_commands.hpp"
#include "plugins/shell/child_process.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace rookwise_lib {
namespace {

struct Answered {
  std::optional<Responder::Answer> answer;  // as answered by the command itself
  bool handled = false;
};

Answered call(const std::string& command) {
  Answered result;
  std::optional<Responder::Answer> answer;
  Invocation invocation{command, {{"ignored", true}},
                        Responder(command, [&](Responder::Answer given) { answer = std::move(given); })};
  result.handled = native_commands::handle(invocation);
  // Copied while the invocation still exists: a Responder dropped unanswered sends a rejection of
  // its own, which would otherwise pass for the command's answer.
  result.answer = answer;
  return result;
}

TEST(NativeCommandsTest, GetAppPidAnswersTheProcessId) {
  const auto first = call("get_app_pid");
  const auto second = call("get_app_pid");
  ASSERT_TRUE(first.handled && first.answer && first.answer->ok);
  EXPECT_EQ(first.answer->value.get<std::uint32_t>(), static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(second.answer->value, first.answer->value);
}

TEST(NativeCommandsTest, LeavesOtherNamesToTheBridge) {
  // Near misses in spacing, case and length show that a name has to match exactly. A name that is
  // not handled must stay unanswered, so that the caller can still answer it.
  for (const char* name : {"get_app_pid ", "GET_APP_PID", "emergency_kill", "plugin:shell|spawn", ""}) {
    const auto result = call(name);
    EXPECT_FALSE(result.handled) << name;
    EXPECT_FALSE(result.answer) << name;
  }
}

// One test, so that no other test of this suite running in parallel can own a matching process.
TEST(NativeCommandsTest, EmergencyKillTerminatesMatchingProcessesOrSaysThereAreNone) {
  const auto nothing = call("emergency_kill_sidecar");
  ASSERT_TRUE(nothing.handled && nothing.answer);
  EXPECT_FALSE(nothing.answer->ok);
  EXPECT_EQ(nothing.answer->value, "No sidecar process found");

  // The child's callbacks use these variables, so they are declared before stray and destroyed
  // after it.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<ChildExit> exit;
  bool up = false;
  // The pattern is this shell's $0, so it is in its command line; the shell waits in a builtin.
  auto stray = ChildProcess::spawn({.program = "/bin/sh", .arguments = {"-c", "echo up; read line", "rookwise-sidecar"}},
                                   {.on_stdout = [&](std::string) {
                                      std::lock_guard lock(mutex);
                                      up = true;
                                      changed.notify_all();
                                    },
                                    .on_terminated = [&](ChildExit e) {
                                      std::lock_guard lock(mutex);
                                      exit = e;
                                      changed.notify_all();
                                    }});
  {
    // The shell prints "up" only once it runs with its final command line; killing earlier could
    // miss the pattern. The 30 seconds are an upper limit, not a delay.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return up; }));
  }
  const auto result = call("emergency_kill_sidecar");
  ASSERT_TRUE(result.answer);
  EXPECT_TRUE(result.answer->ok);
  EXPECT_EQ(result.answer->value, "Sidecar killed");
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return exit.has_value(); }));
  // The signal shows that the shell was terminated and did not end by itself after its read.
  EXPECT_EQ(exit->signal, SIGTERM);
}

TEST(NativeCommandsTest, EmergencyKillWithoutPkillSaysWhy) {
  testing::TempFolder empty;
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  // PATH belongs to the whole process, so it is restored before the assertions, where a failing
  // ASSERT would return early.
  const auto result = call("emergency_kill_sidecar");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(result.answer);
  EXPECT_FALSE(result.answer->ok);
  // rfind from position 0 tests for a prefix; the reason after it is left open.
  EXPECT_EQ(result.answer->value.get<std::string>().rfind("Failed to kill sidecar: ", 0), 0u) << result.answer->value;
}

}  // namespace
}  // namespace rookwise_lib
