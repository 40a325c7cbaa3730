// How the shell starts, ends and starts again: closing the window, exiting from the page, local
// storage across a restart, one instance receiving deep links, and the fatal start-up failures.
#include "shell_session.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <fstream>

namespace rookwise_lib::testing {
namespace {

using nlohmann::json;

// Runs until it is killed; it does not end when its input closes.
constexpr const char* kLongRunningSidecar = "#!/bin/sh\necho started\nexec sleep 3600\n";

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // After the command name in parentheses: the state, then the parent's id.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// Orphans of the shell come to this process, so the test can see how its children ended.
class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  // After the shell has ended: whether its child is gone, either reaped by the shell or left to
  // this process killed. A child the shell did not kill would still run here.
  static bool killed_by_the_shell(pid_t pid) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (reaped == 0) return false;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
  }

  void close_window() {
    const auto result = run_program(QM_CLOSE_WINDOW, {"Quillomark"}, session_.environment());
    ASSERT_EQ(result.exit_code, 0) << result.output;
  }

  DesktopSession session_;
};

TEST_F(LifecycleTest, ClosingTheWindowEndsTheShellAndKillsItsChildren) {
  ShellInstall install("spawn_and_wait");
  install.add_sidecar(kLongRunningSidecar);
  ShellRun shell(session_, install);
  const json child = shell.report("child");
  ASSERT_TRUE(child.is_number_integer()) << child;
  EXPECT_EQ(parent_of(child.get<pid_t>()), shell.process().pid());

  close_window();
  const auto exit = shell.process().wait_for_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  EXPECT_TRUE(killed_by_the_shell(child.get<pid_t>()));
}

TEST_F(LifecycleTest, ExitFromThePageEndsWithItsStatusAndKillsItsChildren) {
  ShellInstall install("spawn_and_exit");
  install.add_sidecar(kLongRunningSidecar);
  ShellRun shell(session_, install);
  const json child = shell.report("child");
  ASSERT_TRUE(child.is_number_integer()) << child;
  EXPECT_EQ(shell.report("exit"), (json{{"ok", true}, {"value", nullptr}}));
  const auto exit = shell.process().wait_for_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 7);
  EXPECT_TRUE(killed_by_the_shell(child.get<pid_t>()));
}

TEST_F(LifecycleTest, LocalStorageSurvivesARestart) {
  ShellInstall install("storage");
  {
    ShellRun first(session_, install);
    EXPECT_EQ(first.report("stored"), nullptr);
    EXPECT_EQ(first.report("written"), true);
    close_window();
    ASSERT_TRUE(first.process().wait_for_exit());
  }
  ShellRun second(session_, install);
  EXPECT_EQ(second.report("stored"), "kept across restarts");
}

TEST_F(LifecycleTest, RestartRunsTheShellAgainInTheSameProcess) {
  ShellInstall install("restart");
  ShellRun shell(session_, install);
  EXPECT_EQ(shell.report("run"), 1);
  // The restarted shell is the primary instance again (its window and page come back) and kept
  // the page's storage.
  EXPECT_EQ(shell.report("run"), 2);
}

TEST_F(LifecycleTest, OneInstanceReceivesEachDeepLinkOnce) {
  ShellInstall install("deep_link");
  const std::string first_link = "quillomark://auth/callback#access_token=first&type=magiclink";
  ShellRun shell(session_, install, {first_link});
  EXPECT_EQ(shell.report("current"), (json{{"ok", true}, {"value", {first_link}}}));
  ASSERT_EQ(shell.report("listening"), true);
  // The link the shell was started with waited for the page's bridge.
  EXPECT_EQ(shell.report("deep-link"), json::array({first_link}));

  // The system opens a link through the registered handler: a second start of the program (which
  // as a test build needs its pages too).
  auto environment = session_.environment();
  environment["QUILLOMARK_TEST_ASSETS"] = install.pages().string();
  const auto registered = run_program(QM_REGISTER_DEEP_LINKS, {install.executable().string()}, environment);
  ASSERT_EQ(registered.exit_code, 0) << registered.output;
  const std::string second_link = "quillomark://auth/callback#access_token=second";
  const auto opened = run_program("/usr/bin/xdg-open", {second_link}, environment);
  EXPECT_EQ(opened.exit_code, 0) << opened.output;
  EXPECT_EQ(shell.report("deep-link"), json::array({second_link}));

  const auto direct = run_program(install.executable(), {"quillomark://third"}, environment);
  EXPECT_EQ(direct.exit_code, 0) << direct.output;
  // The next event is the third link: the second arrived exactly once.
  EXPECT_EQ(shell.report("deep-link"), json::array({"quillomark://third"}));
}

TEST_F(LifecycleTest, FailsFatallyWhenItCannotStart) {
  ShellInstall install("storage");
  struct Case {
    const char* why;
    std::map<std::string, std::string> changes;  // an empty value removes the variable
    const char* message;
  };
  const Case cases[] = {
      {"no interface", {{"QUILLOMARK_TEST_ASSETS", ""}}, "the generated context failed during creation: "},
      {"malformed key", {{"QUILLOMARK_TEST_UPDATE_PUBKEY", "not a key"}}, "the generated context failed during creation: "},
      {"malformed feed", {{"QUILLOMARK_TEST_UPDATE_ENDPOINT", "ftp://example.com/latest.json"}},
       "the generated context failed during creation: update endpoint"},
      {"no display", {{"DISPLAY", ""}}, "error while running the application: cannot open a display"},
  };
  for (const Case& c : cases) {
    auto environment = session_.environment();
    environment["QUILLOMARK_TEST_ASSETS"] = install.pages().string();
    for (const auto& [name, value] : c.changes) {
      if (value.empty()) {
        environment.erase(name);
      } else {
        environment[name] = value;
      }
    }
    const auto result = run_program(install.executable(), {}, environment);
    EXPECT_EQ(result.exit_code, 101) << c.why << ": " << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.why << ": " << result.output;
  }
}

}  // namespace
}  // namespace rookwise_lib::testing
