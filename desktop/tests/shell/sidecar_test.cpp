// The backend's process as the page drives it through the real shell.
#include "shell_session.hpp"

#include <gtest/gtest.h>

namespace rookwise_lib::testing {
namespace {

using nlohmann::json;

// Takes one backend through its life as the page sees it: spawned, fed lines until it exits,
// spawned again and killed, then run once to its end with the output collected.
TEST(SidecarTest, SpawnsTheShippedBackendAndStreamsItsLines) {
  DesktopSession session;
  ShellInstall install("sidecar");
  install.add_sidecar(kTestSidecar);
  ShellRun shell(session, install);
  // The backend is expected to be given the shell's process id as its --parent-pid, so the
  // expected output needs it.
  const auto shell_pid = shell.process().pid();

  const json first_pid = shell.report("first-pid");
  ASSERT_TRUE(first_pid.is_number_integer()) << first_pid;
  const json events = shell.report("first-events");
  // Resolved beside the executable, started with the arguments and environment the page gave.
  const json expected_out = {
      "path=" + (install.folder() / "binaries/taskling").string(),
      "started --parent-pid " + std::to_string(shell_pid) + " proxy=https://proxy.example/v1/",
      "echo:hello",
      "echo:hi",
  };
  // Standard output and standard error are separate pipes with no fixed order between them.
  // Splitting the events checks the order within each stream only.
  json out = json::array();
  json err = json::array();
  for (const json& event : events) {
    if (event["event"] == "Stdout") out.push_back(event["payload"]);
    if (event["event"] == "Stderr") err.push_back(event["payload"]);
  }
  EXPECT_EQ(out, expected_out);
  EXPECT_EQ(err, json::array({"warming up"}));
  // The script exits with 3 on the input "exit", before it reaches its last echo, which is why
  // "bye" is not among the expected lines.
  EXPECT_EQ(events.back(), (json{{"event", "Terminated"}, {"payload", {{"code", 3}, {"signal", nullptr}}}}));

  const json late = shell.report("write-after-exit");
  EXPECT_EQ(late["ok"], false);
  EXPECT_NE(late.value("error", "").find("no running child process"), std::string::npos) << late;

  EXPECT_EQ(shell.report("kill"), (json{{"ok", true}, {"value", nullptr}}));
  // A killed child has a signal and no code, the reverse of the normal exit above.
  EXPECT_EQ(shell.report("killed"), (json{{"event", "Terminated"}, {"payload", {{"code", nullptr}, {"signal", 9}}}}));
  EXPECT_EQ(shell.report("kill-again")["ok"], false);

  const json executed = shell.report("execute");
  ASSERT_EQ(executed["ok"], true) << executed;
  EXPECT_EQ(executed["value"]["code"], 0);
  EXPECT_EQ(executed["value"]["signal"], nullptr);
  // Here "bye" does appear: the script's loop ended at the end of its input, not on "exit", so the
  // code is 0.
  EXPECT_EQ(executed["value"]["stdout"], "path=" + (install.folder() / "binaries/taskling").string() +
                                             "\nstarted --once two words proxy=https://proxy.example/v1/\nbye\n");
  EXPECT_EQ(executed["value"]["stderr"], "warming up\n");
}

}  // namespace
}  // namespace rookwise_lib::testing
