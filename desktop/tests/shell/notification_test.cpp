// Notifications through the real shell and a notification server on the session bus.
#include "shell_session.hpp"

#include <gtest/gtest.h>

namespace rookwise_lib::testing {
namespace {

using nlohmann::json;

// Each test starts the server itself, so one can run without it and another can store a decision
// before the shell starts. Members are destroyed in reverse order, so the server ends before the
// session whose bus it uses.
class NotificationTest : public ::testing::Test {
 protected:
  // Returns once the server has printed "ready", so a shell started afterwards does not race with
  // the server's own start.
  void start_server() {
    server_ = std::make_unique<TestProcess>(QM_NOTIFICATION_SERVER, std::vector<std::string>{}, session_.environment());
    ASSERT_TRUE(server_->wait_for_line([](const std::string& line) { return line == "ready"; }));
  }
  std::filesystem::path permission_file() const {
    return session_.config_home() / "com.quillomark.rookwise/notification-permission";
  }

  DesktopSession session_;
  ShellInstall install_{"notifications"};
  std::unique_ptr<TestProcess> server_;
};

// Follows two notifications: the first is clicked, the second is removed by the page. The page's
// reports give the shell's side and the server's output lines give the other.
TEST_F(NotificationTest, GrantsShowsAndReportsAClickWithTheExtraData) {
  start_server();
  ShellRun shell(session_, install_);
  EXPECT_EQ(shell.report("initial"), (json{{"permission", "default"}, {"granted", {{"ok", true}, {"value", nullptr}}}}));
  EXPECT_EQ(shell.report("requested"),
            (json{{"answer", {{"ok", true}, {"value", "granted"}}}, {"permission", "granted"}}));
  EXPECT_EQ(shell.report("granted-after"), (json{{"ok", true}, {"value", true}}));
  // The decision is the user's, kept for later runs.
  EXPECT_EQ(read_file(permission_file()), "granted\n");

  // The server prints a notification it receives as one JSON line. The search begins at its first
  // line, so this is the first notification even if more have arrived since.
  const auto notified = server_->wait_for_line([](const std::string& line) { return line.starts_with("{"); });
  ASSERT_TRUE(notified);
  const json call = json::parse(notified->text);
  EXPECT_EQ(call["summary"], "Task completed");
  EXPECT_EQ(call["body"], "Book a table for two");
  EXPECT_NE(std::find(call["actions"].begin(), call["actions"].end(), "default"), call["actions"].end()) << call;

  // The click is made at the server, by the id in its own record: for id 5 it reads "invoke 5
  // default". The page's "clicked" report then shows that the action came back with the extra
  // data.
  server_->write("invoke " + std::to_string(call["id"].get<int>()) + " default\n");
  const json clicked = shell.report("clicked");
  EXPECT_EQ(clicked["actionId"], "default");
  EXPECT_EQ(clicked["notification"]["title"], "Task completed");
  EXPECT_EQ(clicked["notification"]["body"], "Book a table for two");
  EXPECT_EQ(clicked["notification"]["extra"], (json{{"taskId", "task-42"}}));
  // The server closed it after the click.
  EXPECT_EQ(shell.report("active-after-click"), (json{{"ok", true}, {"value", json::array()}}));

  // 77 is the id the page knows this notification by.
  const json active = shell.report("active");
  EXPECT_EQ(active["value"], json::array({{{"id", 77}, {"title", "Task failed"}, {"body", "Try again"}, {"extra", json::object()}}}))
      << active;
  EXPECT_EQ(shell.report("removed"), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(shell.report("active-after-remove"), (json{{"ok", true}, {"value", json::array()}}));
  // The server was asked to close the second notification (known to it by its own id).
  const auto second = server_->wait_for_line([](const std::string& line) { return line.find("\"Task failed\"") != std::string::npos; });
  ASSERT_TRUE(second);
  // The id is parsed from the server's own line, so with id 2 there the awaited line is "closed
  // 2", not "closed 77".
  const auto closed = server_->wait_for_line(
      [&](const std::string& line) { return line == "closed " + std::to_string(json::parse(second->text)["id"].get<int>()); });
  EXPECT_TRUE(closed);
}

// With nobody to ask, the answer stays "default" and no file is written, so the missing server is
// not stored as a decision.
TEST_F(NotificationTest, StaysUndecidedWithoutANotificationServer) {
  ShellRun shell(session_, install_);
  EXPECT_EQ(shell.report("requested"),
            (json{{"answer", {{"ok", true}, {"value", "default"}}}, {"permission", "default"}}));
  const json refused = shell.report("notify-refused");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_NE(refused.value("error", "").find("Notifications are not permitted"), std::string::npos) << refused;
  EXPECT_FALSE(std::filesystem::exists(permission_file()));
}

// The stored denial makes "granted" false from the start, where an undecided shell reports null.
TEST_F(NotificationTest, ADenialIsAnsweredWithoutAskingAndShowsNothing) {
  write_file(permission_file(), "denied\n");
  start_server();
  ShellRun shell(session_, install_);
  EXPECT_EQ(shell.report("initial")["granted"], (json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(shell.report("requested")["answer"], (json{{"ok", true}, {"value", "denied"}}));
  EXPECT_EQ(shell.report("notify-refused")["ok"], false);
  // Comparing the whole output proves that nothing was shown: a notification would have added a
  // JSON line after "ready".
  EXPECT_EQ(server_->lines(), std::vector<std::string>{"ready"});
}

}  // namespace
}  // namespace rookwise_lib::testing
