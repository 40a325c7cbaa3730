/*
 * Starts real child processes, mostly small shell scripts, and checks their output, input,
 * environment and end. Events records what the callbacks report behind one mutex, and the test
 * thread waits on it for a line or for the exit before judging. Each test declares its Events
 * before the child handle, so the handle is destroyed first and the callbacks do not outlive the
 * object they write to.
 */
#include "plugins/shell/child_process.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace rookwise_lib {
namespace {

using namespace std::chrono_literals;

// Collects a child's events and lets the test wait for them (with a generous limit so a broken
// child fails the test instead of hanging it).
class Events {
 public:
  // The callbacks hold a plain pointer to this object, so it has to outlive the child. The
  // prefixes let one list keep both streams and the errors apart.
  ChildEvents sink() {
    return {.on_stdout = [this](std::string line) { add("out:" + line); },
            .on_stderr = [this](std::string line) { add("err:" + line); },
            .on_error = [this](std::string message) { add("error:" + message); },
            .on_terminated = [this](ChildExit exit) {
              std::lock_guard lock(mutex_);
              exit_ = exit;
              changed_.notify_all();
            }};
  }
  // The exit is stored, so one that came before the call is not missed. After a timeout the
  // failure is recorded and a default ChildExit is returned, which lets the test go on to its end.
  ChildExit wait_exit() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 30s, [&] { return exit_.has_value(); })) << "the child never ended";
    return exit_.value_or(ChildExit{});
  }
  // Looks through all lines received so far, so one that came early counts. The text has to match
  // in full, prefix included.
  bool wait_for(const std::string& line) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  // Returns a copy made under the lock, so the caller can walk through it while callbacks still
  // add lines.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::optional<ChildExit> exit_;
};

// The shell takes the first argument added after the script as $0 and the rest as "$@".
ChildSpec shell_script(const std::string& script) { return {.program = "/bin/sh", .arguments = {"-c", script}}; }

TEST(ChildProcessTest, SplitsEachStreamIntoLinesWithoutLineEnds) {
  Events events;
  auto child = ChildProcess::spawn(
      shell_script(R"(printf 'one\ntwo\r\n\nlast-without-end'; printf 'problem\n' >&2; exit 3)"), events.sink());
  const ChildExit exit = events.wait_exit();
  EXPECT_EQ(exit.code, 3);
  EXPECT_FALSE(exit.signal);
  // The streams are independent, so only the order within each is defined.
  std::vector<std::string> out;
  std::vector<std::string> err;
  for (const auto& line : events.lines()) (line.starts_with("out:") ? out : err).push_back(line);
  // "\r\n" is removed as one line end, the blank line arrives as an empty one, and text without a
  // line end is still delivered. Reading the lines right after wait_exit relies on the exit being
  // reported after the last line.
  EXPECT_EQ(out, (std::vector<std::string>{"out:one", "out:two", "out:", "out:last-without-end"}));
  EXPECT_EQ(err, (std::vector<std::string>{"err:problem"}));
}

TEST(ChildProcessTest, PassesArgumentsVerbatimAndAddsToTheEnvironment) {
  Events events;
  // ${HOME:+home-kept} prints its word if HOME is set and not empty, which shows that the
  // inherited environment is still there; the test itself therefore needs a HOME.
  ChildSpec spec = shell_script(R"(printf '%s|' "$@"; printf '%s|%s\n' "$QM_ADDED" "${HOME:+home-kept}")");
  // "argv0" fills $0, so three arguments are printed. Their spaces, dollar sign and semicolon
  // would change the result if the spawn passed them through a shell command line.
  spec.arguments.insert(spec.arguments.end(), {"argv0", "with space", "$(not expanded)", "semi;colon"});
  spec.environment = {{"QM_ADDED", "added value"}};
  auto child = ChildProcess::spawn(spec, events.sink());
  EXPECT_EQ(events.wait_exit().code, 0);
  EXPECT_EQ(events.lines(), (std::vector<std::string>{"out:with space|$(not expanded)|semi;colon|added value|home-kept"}));
}

TEST(ChildProcessTest, ClearsTheEnvironmentWhenAsked) {
  Events events;
  ChildSpec spec = shell_script(R"(printf '[%s][%s]\n' "$HOME" "$ONLY")");
  spec.environment = {{"ONLY", "this"}};
  spec.clear_environment = true;
  auto child = ChildProcess::spawn(spec, events.sink());
  events.wait_exit();
  // HOME is empty because nothing was inherited, while the variable given in the spec is still
  // there.
  EXPECT_EQ(events.lines(), (std::vector<std::string>{"out:[][this]"}));
}

TEST(ChildProcessTest, DeliversStandardInputInOrder) {
  Events events;
  auto child = ChildProcess::spawn(shell_script(R"(while IFS= read -r line; do echo "got:$line"; done; echo eof)"),
                                   events.sink());
  // The second line is split over two writes: "sec" and "ond\n" have to reach the child as one
  // "second".
  child->write_stdin("first\nsec");
  child->write_stdin("ond\n");
  // Killing before this line arrives could end the shell before it has read the input.
  ASSERT_TRUE(events.wait_for("out:got:second"));
  child->kill();
  events.wait_exit();
  // There is no "out:eof", because the child was killed while its input was still open.
  EXPECT_EQ(events.lines(), (std::vector<std::string>{"out:got:first", "out:got:second"}));
}

TEST(ChildProcessTest, ReadsEmptyInputWithoutAPipe) {
  Events events;
  ChildSpec spec = shell_script("cat; echo done");
  // With no pipe, cat meets the end of its input at once; with an open one it would wait and the
  // script would not get to "done".
  spec.stdin_pipe = false;
  auto child = ChildProcess::spawn(spec, events.sink());
  EXPECT_EQ(events.wait_exit().code, 0);
  EXPECT_EQ(events.lines(), (std::vector<std::string>{"out:done"}));
  EXPECT_THROW(child->write_stdin("x"), std::runtime_error);
}

TEST(ChildProcessTest, KillEndsTheChildWithSigkillAndIsRefusedAfterItEnded) {
  Events events;
  // exec puts sleep in the shell's place, so the signal hits the sleeping process itself and no
  // grandchild is left holding the output pipes.
  auto child = ChildProcess::spawn(shell_script("echo up; exec sleep 600"), events.sink());
  ASSERT_TRUE(events.wait_for("out:up"));
  EXPECT_TRUE(child->kill());
  const ChildExit exit = events.wait_exit();
  EXPECT_EQ(exit.signal, SIGKILL);
  EXPECT_FALSE(exit.code);
  // Once the end has been reported, kill returns false and writing throws, so a late caller learns
  // that the child is gone.
  EXPECT_FALSE(child->kill());
  EXPECT_THROW(child->write_stdin("late\n"), std::runtime_error);
}

TEST(ChildProcessTest, WritingToAChildThatClosedItsInputDoesNotEndTheCaller) {
  Events events;
  // The shell closes its own standard input before printing, so the awaited line proves that
  // nobody reads the pipe any more.
  auto child = ChildProcess::spawn(shell_script("exec 0<&-; echo closed; exec sleep 600"), events.sink());
  ASSERT_TRUE(events.wait_for("out:closed"));
  child->write_stdin(std::string(1 << 20, 'x'));  // EPIPE, not SIGPIPE
  child->kill();
  EXPECT_EQ(events.wait_exit().signal, SIGKILL);
}

TEST(ChildProcessTest, DestroyingTheHandleEndsTheChild) {
  Events events;
  // Copied out of the handle, because the check after the block needs the id when the handle is
  // gone.
  pid_t pid = 0;
  {
    // The child would sleep for ten minutes, so leaving the block has to kill it and collect its
    // exit status.
    auto child = ChildProcess::spawn(shell_script("echo up; exec sleep 600"), events.sink());
    ASSERT_TRUE(events.wait_for("out:up"));
    pid = child->pid();
  }
  // Reaped by the handle: the id no longer names our child.
  EXPECT_EQ(::kill(pid, 0) == 0 && ::waitpid(pid, nullptr, WNOHANG) == 0, false);
}

TEST(ChildProcessTest, ReportsAProgramThatCannotStart) {
  testing::TempFolder folder;
  testing::write_file(folder / "not-executable", "#!/bin/sh\n");
  // One path does not exist; the other is a script that write_file leaves without execute
  // permission. Both have to fail in spawn itself, as an exception naming the program, and not
  // later through the callbacks.
  for (const auto& program : {folder / "missing", folder / "not-executable"}) {
    Events events;
    try {
      (void)ChildProcess::spawn({.program = program}, events.sink());
      ADD_FAILURE() << program << " started";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("Failed to start " + program.string() + ": "), std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
}  // namespace rookwise_lib
