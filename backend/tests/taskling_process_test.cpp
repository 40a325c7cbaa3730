// The taskling program's launch contract and lifecycle, tested on the real binary.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "qm/testing/raw_http.hpp"
#include "taskling_fixture.hpp"
#include "token_factory.hpp"

namespace taskling::testing {
namespace {

using qm::testing::ChildProcess;
using qm::testing::Environment;
using qm::testing::ExitStatus;
using qm::testing::Stream;

// ASSERT_TRUE leaves only this helper, not the calling test, which carries on after a failure
// here. It has to come first because the lines below dereference the status.
void expect_normal_exit(ChildProcess& process, int code) {
  const std::optional<ExitStatus> status = process.wait_for_exit();
  ASSERT_TRUE(status) << "still running\n" << process.transcript();
  EXPECT_TRUE(status->exited) << "killed by signal " << status->signal << "\n" << process.transcript();
  EXPECT_EQ(status->code, code) << process.transcript();
}

// Without a code any non-zero status will do. Both streams are searched for the readiness text, so
// a program that announces itself and then fails doesn't pass.
void expect_failed_start(Taskling& taskling, std::optional<int> code = std::nullopt) {
  ChildProcess& process = taskling.process();
  const std::optional<ExitStatus> status = process.wait_for_exit();
  ASSERT_TRUE(status) << "still running\n" << process.transcript();
  EXPECT_TRUE(status->exited);
  EXPECT_NE(status->code, 0);
  if (code) {
    EXPECT_EQ(status->code, *code) << process.transcript();
  }
  EXPECT_FALSE(process.any_line_contains(Stream::err, readiness_text)) << process.transcript();
  EXPECT_FALSE(process.any_line_contains(Stream::out, readiness_text)) << process.transcript();
}

TEST(TasklingProcessTest, StartsWithoutAnySettingAndStopsCleanlyOnSignals) {
  // Each signal needs a new process, since the one before has already stopped.
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    auto taskling = Taskling::start_ready();
    ChildProcess& process = taskling->process();
    const std::regex log_line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[app\.main\] INFO: Application startup complete\.)");
    // start_ready has already consumed the wait for this line, so the test relies on wait_for_line
    // also finding lines that arrived earlier. regex_match must cover the whole line, so extra
    // text before or after it fails.
    EXPECT_TRUE(std::regex_match(*process.wait_for_line(Stream::err, readiness_text), log_line));
    EXPECT_TRUE(process.any_line_contains(Stream::err, "WARNING: RAILWAY_PROXY_URL is not set"));
    // The browser manager exists from start-up, so detection has been logged either way.
    EXPECT_TRUE(process.any_line_contains(Stream::err, "[app.services.chrome_manager] INFO: Using browser: ") ||
                process.any_line_contains(Stream::err, "Could not detect a Chromium-based default browser"))
        << process.transcript();

    const auto health = qm::testing::http_request(taskling->port(), "GET", "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);

    process.send_signal(signal);
    // Exit status 0 shows that the program handled the signal; the default action would have ended
    // it as killed by a signal.
    expect_normal_exit(process, 0);
    // The stop work ran: the browser manager was disconnected.
    EXPECT_TRUE(process.any_line_contains(Stream::err, "INFO: Browser disconnected")) << process.transcript();
    // The fixture removes QUILLOMARK_PARENT_PID and no argument gives an id, so there is nothing
    // to watch.
    EXPECT_FALSE(process.any_line_contains(Stream::err, "Parent PID watchdog started")) << process.transcript();
  }
}

TEST(TasklingProcessTest, UnusableCommandLineStopsWithUsageAndStatus2) {
  // A value that is no number, an option without its value, and an unknown option.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--parent-pid", "abc"}, {"--parent-pid"}, {"--verbose"}}) {
    SCOPED_TRACE(arguments.front());
    // The constructor is used directly because start_ready would throw for a program that never
    // gets ready.
    Taskling taskling({arguments});
    expect_failed_start(taskling, 2);
    EXPECT_TRUE(taskling.process().any_line_contains(Stream::err, "usage: taskling")) << taskling.process().transcript();
  }
}

TEST(TasklingProcessTest, PortThatIsNoWholeNumberStopsAtOnce) {
  Taskling taskling({{}, {{"WEBSOCKET_PORT", "abc"}}});
  expect_failed_start(taskling);
  EXPECT_TRUE(taskling.process().any_line_contains(Stream::err, "WEBSOCKET_PORT")) << taskling.process().transcript();
}

TEST(TasklingProcessTest, PortThatCannotBeBoundStopsWithoutReadiness) {
  // The listener stays open until the loop is over, which keeps its port occupied. SOCK_CLOEXEC
  // stops the launched program from inheriting it.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still 0 here, so the kernel picks a free port; getsockname then reads back which
  // one, in network byte order.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string busy_port = std::to_string(ntohs(address.sin_port));

  // 70000 is above the largest TCP port, 65535. Binding to 0 would normally succeed on a port of
  // the kernel's choice, yet the program is expected to refuse it.
  for (const std::string& port : {busy_port, std::string("70000"), std::string("0")}) {
    SCOPED_TRACE("WEBSOCKET_PORT=" + port);
    Taskling taskling({{}, {{"WEBSOCKET_PORT", port}}});
    expect_failed_start(taskling);
    EXPECT_TRUE(taskling.process().any_line_contains(Stream::err, "ERROR: Cannot serve on"))
        << taskling.process().transcript();
  }
  ::close(listener);
}

// A bad id in the environment is reported as a failed startup, unlike a bad --parent-pid, which
// ends with the usage text and status 2.
TEST(TasklingProcessTest, ParentIdThatIsNoWholeNumberStopsTheStart) {
  Taskling taskling({{}, {{"QUILLOMARK_PARENT_PID", "abc"}}});
  expect_failed_start(taskling);
  EXPECT_TRUE(taskling.process().any_line_contains(Stream::err, "ERROR: Application startup failed"))
      << taskling.process().transcript();
}

TEST(TasklingProcessTest, DotenvFillsGapsButNeverOverridesTheEnvironment) {
  const int dotenv_port = qm::testing::free_tcp_port();
  // The launch names no port, so the fixture puts its own in the environment and the file's port
  // competes with it. The secret is removed from the environment by the fixture, which leaves the
  // gap for the file to fill.
  auto taskling = Taskling::start_ready(
      {{}, {}, "# deployment settings\nWEBSOCKET_PORT=" + std::to_string(dotenv_port) + "\nSUPABASE_JWT_SECRET='from-dotenv'\n"});
  // Served on the launcher's port, not the file's.
  EXPECT_TRUE(taskling->process().wait_for_line(Stream::err, ":" + std::to_string(taskling->port()) + " (press"))
      << taskling->process().transcript();
  // The constructor is expected to throw because nothing listens on the file's port.
  EXPECT_THROW(qm::testing::RawHttpConnection{dotenv_port}, std::system_error);

  // The secret came from the file: a token signed with it is accepted (404: no such route).
  const auto accepted = qm::testing::http_request(taskling->port(), "GET", "/no-such-route",
                                                  {"Authorization: Bearer " + valid_token("from-dotenv")});
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 404);
  // The counterpart with a wrong secret proves that the 404 above came after a real signature
  // check.
  const auto refused = qm::testing::http_request(taskling->port(), "GET", "/no-such-route",
                                                 {"Authorization: Bearer " + valid_token("another")});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
}

TEST(TasklingProcessTest, StopsWhenItsParentIsGone) {
  // A sleeping process plays the parent, so the test can end it without touching the test runner.
  // Its 600 seconds only need to outlast the test.
  auto parent = std::make_unique<ChildProcess>(std::vector<std::string>{"sleep", "600"}, Environment::current());
  const std::string parent_pid = std::to_string(parent->pid());
  // The argument wins over an id already in the environment.
  auto taskling = Taskling::start_ready({{"--parent-pid", parent_pid}, {{"QUILLOMARK_PARENT_PID", "1"}}});
  ChildProcess& process = taskling->process();
  EXPECT_TRUE(process.wait_for_line(Stream::err, "Parent PID watchdog started (watching pid=" + parent_pid + ")"))
      << process.transcript();

  parent->send_signal(SIGKILL);
  ASSERT_TRUE(parent->wait_for_exit());  // reaped, so the id no longer names a process

  EXPECT_TRUE(process.wait_for_line(Stream::err, "Parent process " + parent_pid + " is gone — shutting down"))
      << process.transcript();
  // Losing the parent must lead to the same orderly stop as a signal: status 0 and the browser
  // manager disconnected.
  expect_normal_exit(process, 0);
  EXPECT_TRUE(process.any_line_contains(Stream::err, "INFO: Browser disconnected")) << process.transcript();
}

TEST(TasklingProcessTest, ParentIdFromTheEnvironmentAloneIsWatched) {
  ChildProcess parent({"sleep", "600"}, Environment::current());
  const std::string parent_pid = std::to_string(parent.pid());
  auto taskling = Taskling::start_ready({{}, {{"QUILLOMARK_PARENT_PID", parent_pid}}});
  EXPECT_TRUE(taskling->process().wait_for_line(Stream::err, "(watching pid=" + parent_pid + ")"));
  // The watched process is still alive here, so the stop comes from the signal and not from the
  // watchdog.
  taskling->process().send_signal(SIGTERM);
  expect_normal_exit(taskling->process(), 0);
}

// Help is a successful run, so it ends with status 0 on standard output and never starts serving.
TEST(TasklingProcessTest, HelpIsPrintedOnStandardOutput) {
  Taskling taskling({{"--help"}});
  expect_normal_exit(taskling.process(), 0);
  EXPECT_TRUE(taskling.process().any_line_contains(Stream::out, "--parent-pid"));
  EXPECT_FALSE(taskling.process().any_line_contains(Stream::err, readiness_text));
}

}  // namespace
}  // namespace taskling::testing
