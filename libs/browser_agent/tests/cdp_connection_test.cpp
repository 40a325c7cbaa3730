// The DevTools connection against a real headless Chromium, and the endpoint probe against
// servers that answer the wrong things.

#include "qm/browser_agent/cdp/connection.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qm/browser_agent/cdp/endpoint.hpp"
#include "qm/browser_agent/cdp/errors.hpp"
#include "qm/browser_agent/cdp/session.hpp"
#include "qm/net/server.hpp"
#include "qm/testing/child_process.hpp"
#include "qm/testing/headless_chromium.hpp"
#include "qm/testing/run_loop.hpp"

namespace qm::browser_agent::cdp {
namespace {

using namespace std::chrono_literals;
using qm::testing::HeadlessChromium;
using qm::testing::run_loop;
using qm::testing::wait_until;

// Creates a tab, attaches to it and wraps both ids in a Session on the same connection. The
// parameters are taken by value so that the coroutine owns them while it is suspended between the
// two commands. The tab isn't closed with the Session, so callers close it with
// Target.closeTarget.
net::awaitable<Session> attach_to_new_page(std::shared_ptr<Connection> connection, std::string url) {
  const Json create{{"url", url}};
  const Json created = co_await connection->send("Target.createTarget", create);
  const std::string target_id = created.at("targetId");
  // With flatten, the page's messages travel over the browser's own socket and are told apart by
  // their session id, so one Connection can serve several pages.
  const Json attach{{"targetId", target_id}, {"flatten", true}};
  const Json attached = co_await connection->send("Target.attachToTarget", attach);
  co_return Session(connection, target_id, attached.at("sessionId"));
}

// A command that the page answers only after `delay_ms` (or never, for a negative delay).
net::awaitable<Json> evaluate_after(const Session& page, int delay_ms, std::chrono::milliseconds limit) {
  // A delay of 0 still goes through setTimeout and resolves with 7, while a negative delay gives a
  // promise that never settles.
  const std::string expression = delay_ms < 0 ? "new Promise(() => {})"
                                              : "new Promise(r => setTimeout(() => r(7), " + std::to_string(delay_ms) + "))";
  // awaitPromise makes the browser hold its answer until the promise settles. Without it the
  // command would be answered at once with the promise itself, and nothing would stay pending.
  return page.send("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}}, limit);
}

// The browser is shared by the suite, but each test opens and closes its own connection. Tabs
// outlive the connection that made them, so each test that opens some also closes them.
class CdpConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { browser_ = new HeadlessChromium(); }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }

  template <class T>
  T run(net::awaitable<T> task) {
    return run_loop(context_, std::move(task));
  }

  static HeadlessChromium* browser_;
  net::asio::io_context context_;
};

HeadlessChromium* CdpConnectionTest::browser_ = nullptr;

TEST_F(CdpConnectionTest, OpensTheBrowserSocketNamedByTheEndpointAndRunsCommands) {
  const auto connection = run(Connection::open(browser_->base_url()));
  // The connection was given only the HTTP base address; the socket address with this path comes
  // from the endpoint's answer.
  EXPECT_NE(connection->websocket_url().find("/devtools/browser/"), std::string::npos);
  const Json version = run(connection->send("Browser.getVersion"));
  // A substring is enough, since the product may read "Chrome/..." or "HeadlessChrome/...".
  EXPECT_NE(version.at("product").get<std::string>().find("Chrome"), std::string::npos);
  connection->close();
  EXPECT_FALSE(connection->is_open());
}

TEST_F(CdpConnectionTest, TheBrowsersErrorAnswerNamesTheCommandAndItsCode) {
  const auto connection = run(Connection::open(browser_->base_url()));
  try {
    run(connection->send("Page.navigate", {{"url", "about:blank"}}));  // no page at browser level
    FAIL() << "a page command without a session must fail";
  } catch (const CommandError& failure) {
    EXPECT_EQ(failure.code(), -32601);
    EXPECT_NE(std::string(failure.what()).find("Page.navigate"), std::string::npos) << failure.what();
  }
  // An error answer ends only the command it belongs to, and the connection stays usable.
  EXPECT_TRUE(connection->is_open());
  connection->close();
}

TEST_F(CdpConnectionTest, ACommandPastItsTimeLimitFailsAndTheConnectionGoesOn) {
  const auto connection = run(Connection::open(browser_->base_url()));
  const Session page = run(attach_to_new_page(connection, "about:blank"));
  try {
    // The page would answer after 3000 ms but the limit is 100 ms, so the limit is reached long
    // before an answer can come.
    run(evaluate_after(page, 3000, 100ms));
    FAIL() << "the command must time out";
  } catch (const CommandTimeout& failure) {
    EXPECT_NE(std::string(failure.what()).find("Runtime.evaluate"), std::string::npos) << failure.what();
  }
  // A command that timed out must no longer be counted as waiting, even though its answer is still
  // to come.
  EXPECT_EQ(connection->pending_count(), 0u);
  // The same session still answers; the late answer of the first command is dropped on arrival.
  const Json answer = run(evaluate_after(page, 0, 10s));
  EXPECT_EQ(answer.at("result").at("value"), 7);
  run(connection->send("Target.closeTarget", {{"targetId", page.target_id()}}));
  connection->close();
}

TEST_F(CdpConnectionTest, EventsReachOnlyTheSubscribersOfTheirSession) {
  const auto connection = run(Connection::open(browser_->base_url()));
  const Session first = run(attach_to_new_page(connection, "about:blank"));
  const Session second = run(attach_to_new_page(connection, "about:blank"));
  std::vector<std::string> seen_by_first;
  std::vector<std::string> seen_by_second;
  int seen_by_browser_level = 0;
  // A console event lists the logged arguments under "args"; the tests log one string, so the text
  // is the value of the first.
  auto text_of = [](const Event& event) { return event.params.at("args").at(0).at("value").get<std::string>(); };
  // The subscriptions are kept in named variables because a handler is removed when its
  // Subscription is destroyed. They are declared after the vectors they fill, so they end before
  // those do.
  const Subscription a = first.subscribe("Runtime.consoleAPICalled", [&](const Event& e) { seen_by_first.push_back(text_of(e)); });
  const Subscription b = second.subscribe("Runtime.consoleAPICalled", [&](const Event& e) { seen_by_second.push_back(text_of(e)); });
  // The empty session id selects events that belong to no session. It doesn't mean any session,
  // which is why this counter must stay at 0 while both pages log.
  const Subscription browser_level = connection->subscribe({"Runtime.consoleAPICalled", ""}, [&](const Event&) { ++seen_by_browser_level; });

  // The browser reports console calls to a session only after Runtime.enable, and the handlers are
  // in place before that, so no event can slip past them.
  run(first.send("Runtime.enable"));
  run(second.send("Runtime.enable"));
  run(first.send("Runtime.evaluate", {{"expression", "console.log('from first')"}}));
  run(second.send("Runtime.evaluate", {{"expression", "console.log('from second')"}}));
  // An event and the answer to the evaluate command are separate messages, so the answer alone
  // doesn't prove that the event has been handled.
  EXPECT_TRUE(run(wait_until([&] { return !seen_by_first.empty() && !seen_by_second.empty(); })));

  EXPECT_EQ(seen_by_first, std::vector<std::string>{"from first"});
  EXPECT_EQ(seen_by_second, std::vector<std::string>{"from second"});
  EXPECT_EQ(seen_by_browser_level, 0);
  for (const Session* page : {&first, &second}) {
    run(connection->send("Target.closeTarget", {{"targetId", page->target_id()}}));
  }
  connection->close();
}

TEST_F(CdpConnectionTest, ACommandOnATabThatClosesFailsAsDetached) {
  const auto connection = run(Connection::open(browser_->base_url()));
  const Session page = run(attach_to_new_page(connection, "about:blank"));
  std::exception_ptr outcome;
  bool finished = false;
  // Runs the command in the background while later run() calls drive the same context. The handler
  // writes to outcome and finished by reference, so the test must wait for it before they go out
  // of scope.
  net::asio::co_spawn(context_, evaluate_after(page, -1, 60s), [&](std::exception_ptr failure, Json) {
    outcome = failure;
    finished = true;
  });
  run(connection->send("Target.closeTarget", {{"targetId", page.target_id()}}));
  EXPECT_TRUE(run(wait_until([&] { return finished; })));
  // The promise never settles and the limit is 60 s, so closing the tab is what ends the command.
  // The type tells a lost tab from a lost connection, which is still open here.
  EXPECT_THROW(std::rethrow_exception(outcome), SessionDetached);
  EXPECT_TRUE(connection->is_open());
  connection->close();
}

TEST_F(CdpConnectionTest, ClosingFailsWaitingCommandsAndLaterSendsAtOnce) {
  const auto connection = run(Connection::open(browser_->base_url()));
  const Session page = run(attach_to_new_page(connection, "about:blank"));
  std::exception_ptr outcome;
  bool finished = false;
  net::asio::co_spawn(context_, evaluate_after(page, -1, 60s), [&](std::exception_ptr failure, Json) {
    outcome = failure;
    finished = true;
  });
  // The command must really be waiting before the connection closes; otherwise the test would
  // exercise a send on a closed connection, which is checked separately below.
  EXPECT_TRUE(run(wait_until([&] { return connection->pending_count() == 1; })));
  const std::string target_id = page.target_id();
  connection->close();
  EXPECT_TRUE(run(wait_until([&] { return finished; })));
  EXPECT_THROW(std::rethrow_exception(outcome), ConnectionClosed);
  EXPECT_THROW(run(connection->send("Browser.getVersion")), ConnectionClosed);

  // Closing the first connection left its tab open in the shared browser, so a second connection
  // is opened just to close it.
  const auto cleanup = run(Connection::open(browser_->base_url()));
  run(cleanup->send("Target.closeTarget", {{"targetId", target_id}}));
  cleanup->close();
}

// Its own browser, since the test kills it.
TEST(CdpConnectionBrowserGone, AKilledBrowserFailsEveryWaitingCommandAtOnce) {
  net::asio::io_context context;
  HeadlessChromium browser;
  const auto connection = run_loop(context, Connection::open(browser.base_url()));
  const Session page = run_loop(context, attach_to_new_page(connection, "about:blank"));
  // The limits are far beyond the test's run: only the lost connection can end these commands.
  std::vector<std::exception_ptr> outcomes;
  for (int i = 0; i < 2; ++i) {
    net::asio::co_spawn(context, evaluate_after(page, -1, 600s),
                        [&](std::exception_ptr failure, Json) { outcomes.push_back(failure); });
  }
  // Both commands must be on their way before the browser is killed, so that each one is failed by
  // the loss of the connection.
  EXPECT_TRUE(run_loop(context, wait_until([&] { return connection->pending_count() == 2; })));

  browser.kill();
  EXPECT_TRUE(run_loop(context, wait_until([&] { return outcomes.size() == 2; })));
  // Only ConnectionClosed is caught. An outcome of another type, such as a timeout, leaves the
  // test body and GoogleTest reports it as a failure.
  for (const auto& outcome : outcomes) {
    try {
      std::rethrow_exception(outcome);
    } catch (const ConnectionClosed& failure) {
      // Each waiting command gets an error with its own name in it, not just a general notice that
      // the connection is gone.
      EXPECT_NE(std::string(failure.what()).find("Runtime.evaluate failed"), std::string::npos) << failure.what();
    }
  }
  EXPECT_FALSE(connection->is_open());
  // Nobody called close() here, so the reason must have been recorded when the connection noticed
  // the loss.
  EXPECT_FALSE(connection->close_reason().empty());
  EXPECT_THROW(run_loop(context, connection->send("Browser.getVersion")), ConnectionClosed);
}

TEST(CdpConnectionOpen, NothingListeningIsAnErrorNamingTheEndpoint) {
  net::asio::io_context context;
  const std::string base = "http://127.0.0.1:" + std::to_string(qm::testing::free_tcp_port()) + "/";
  try {
    run_loop(context, Connection::open(base));
    FAIL() << "opening a closed port must fail";
  } catch (const CdpError& failure) {
    EXPECT_NE(std::string(failure.what()).find(base + "json/version"), std::string::npos) << failure.what();
  }
}

// Route handlers return an awaitable, so this wraps a finished response in one. The response is
// taken by value and lives in the coroutine's frame.
net::awaitable<net::Response> answer_with(net::Response response) { co_return response; }

TEST(CdpEndpointProbe, OnlyAJsonVersionNamingABrowserSocketIsALiveEndpoint) {
  struct Case {
    std::string label;
    int status;
    std::string body;
    bool live;
  };
  // Each rejected case breaks one condition. The 404 carries a body that would otherwise pass, so
  // only its status can reject it, and the array holds the expected name as an element instead of
  // a key.
  const std::vector<Case> cases = {
      {"a DevTools endpoint", 200, R"({"Browser":"Chrome/1","webSocketDebuggerUrl":"ws://127.0.0.1:1/devtools/browser/x"})", true},
      {"an error status", 404, R"({"webSocketDebuggerUrl":"ws://127.0.0.1:1/devtools/browser/x"})", false},
      {"not JSON", 200, "<html>hello</html>", false},
      {"JSON without the socket", 200, R"({"Browser":"Chrome/1"})", false},
      {"a blank socket URL", 200, R"({"webSocketDebuggerUrl":"  "})", false},
      {"a socket URL that is not text", 200, R"({"webSocketDebuggerUrl":42})", false},
      {"a JSON array", 200, R"(["webSocketDebuggerUrl"])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    net::asio::io_context context;
    auto app = std::make_shared<net::Application>();
    // The handler refers to c, which is fine because the server is stopped and destroyed within
    // the same round of the loop.
    app->router().add("GET", "/json/version",
                      [&](net::Request&) { return answer_with(net::Response::json(c.status, c.body)); });
    net::Server server(context, {}, app);
    server.listen();
    // Server and probe share one context, so run_loop drives both. The server has to be listening
    // and started before the probe is run, and its port is read after listen().
    server.start();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    const auto probed = run_loop(context, probe_endpoint(base, 1s));
    EXPECT_EQ(probed.has_value(), c.live);
    if (probed) {
      // A live endpoint comes back in normalised form: the base went in without a slash and
      // returns with one.
      EXPECT_EQ(*probed, base + "/");
    }
    server.stop();
  }
}

TEST(CdpEndpointProbe, ARefusedPortIsNoEndpoint) {
  net::asio::io_context context;
  // A refused connection is an ordinary negative answer for the probe, not an exception as it is
  // for Connection::open. The extra slashes must not change that.
  const std::string base = "http://127.0.0.1:" + std::to_string(qm::testing::free_tcp_port()) + "///";
  EXPECT_EQ(run_loop(context, probe_endpoint(base, 1s)), std::nullopt);
}

TEST(CdpEndpointProbe, BaseUrlsAreNormalisedToOneTrailingSlash) {
  EXPECT_EQ(normalize_base_url("http://127.0.0.1:9222"), "http://127.0.0.1:9222/");
  EXPECT_EQ(normalize_base_url("http://127.0.0.1:9222/"), "http://127.0.0.1:9222/");
  // The brackets and colons of an IPv6 host stay untouched; only the run of slashes at the end
  // shrinks to one.
  EXPECT_EQ(normalize_base_url("http://[::1]:9222//"), "http://[::1]:9222/");
}

}  // namespace
}  // namespace qm::browser_agent::cdp
