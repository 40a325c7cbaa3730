// The browser session against a real headless Chromium.

#include "qm/browser_agent/browser/browser_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qm/browser_agent/cdp/endpoint.hpp"
#include "qm/browser_agent/cdp/errors.hpp"
#include "qm/testing/child_process.hpp"
#include "qm/testing/headless_chromium.hpp"
#include "qm/testing/run_loop.hpp"

namespace qm::browser_agent {
namespace {

using namespace std::chrono_literals;
using cdp::Json;
using qm::testing::HeadlessChromium;
using qm::testing::run_loop;
using qm::testing::wait_until;

// A data: address carries the whole page, so no web server is needed, and the address alone tells
// which page a target shows.
const std::string first_page = "data:text/html,<title>first</title>";
const std::string second_page = "data:text/html,<title>second</title>";

// Sorting makes the comparison independent of the order in which the session lists its pages.
// "first" sorts before "second", so callers can compare with {first_page, second_page}.
std::vector<std::string> urls_of(const BrowserSession& session) {
  std::vector<std::string> urls;
  for (const PageTarget& page : session.page_targets()) urls.push_back(page.url);
  std::ranges::sort(urls);
  return urls;
}

// One browser serves the whole suite, while each test gets its own io_context and session. A test
// must therefore leave the two pages as it found them, because other tests compare the complete
// list of addresses.
class BrowserSessionTest : public ::testing::Test {
 protected:
  // Headless Chromium opens one page from its command line; the second is opened over DevTools.
  static void SetUpTestSuite() {
    browser_ = new HeadlessChromium({.urls = {first_page}});
    // The suite's setup is static and runs before any fixture object exists, so it can't use
    // context_ and brings its own loop.
    net::asio::io_context context;
    const auto connection = run_loop(context, cdp::Connection::open(browser_->base_url()));
    const Json second{{"url", second_page}};
    run_loop(context, connection->send("Target.createTarget", second));
    // Closing this connection leaves the new page open, and the tests rely on finding it.
    connection->close();
  }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }
  // Runs after every test, including those that already stopped the session, so it depends on
  // stop() being repeatable.
  void TearDown() override { run_loop(context_, session_.stop()); }

  template <class T>
  T run(net::awaitable<T> task) {
    return run_loop(context_, std::move(task));
  }

  static HeadlessChromium* browser_;
  net::asio::io_context context_;
  // Reads browser_ while the fixture is being constructed, which works because GoogleTest runs
  // SetUpTestSuite first. Being declared after context_, the session is also destroyed before it.
  BrowserSession session_{browser_->base_url()};
};

HeadlessChromium* BrowserSessionTest::browser_ = nullptr;

TEST_F(BrowserSessionTest, StartFindsThePagesWithTheirIdsAndAddresses) {
  EXPECT_FALSE(session_.is_connected());
  run(session_.start());
  EXPECT_TRUE(session_.is_connected());
  EXPECT_EQ(urls_of(session_), (std::vector<std::string>{first_page, second_page}));
  for (const PageTarget& page : session_.page_targets()) {
    EXPECT_FALSE(page.target_id.empty());
    EXPECT_EQ(session_.page_target(page.target_id)->url, page.url);
  }
}

TEST_F(BrowserSessionTest, APagesSessionSendsPageCommandsAndTheListFollowsTheNavigation) {
  run(session_.start());
  // A copy, not a reference into the list: the original address is needed at the end, after the
  // list has followed the navigation.
  const PageTarget first = session_.page_targets().front();
  const cdp::Session page = run(session_.session_for_target(first.target_id));
  EXPECT_EQ(page.target_id(), first.target_id);
  // Asking again gives the session already attached, not a second one.
  EXPECT_EQ(run(session_.session_for_target(first.target_id)).session_id(), page.session_id());

  const std::string elsewhere = "data:text/html,<title>elsewhere</title>";
  run(page.send("Page.navigate", {{"url", elsewhere}}));
  // The list may catch up later than the answer to the navigate command, so the test waits for the
  // new address instead of checking once.
  EXPECT_TRUE(run(wait_until([&] { return session_.page_target(first.target_id)->url == elsewhere; })));
  const Json title = run(page.send("Runtime.evaluate", {{"expression", "document.title"}}));
  EXPECT_EQ(title.at("result").at("value"), "elsewhere");

  // Goes back to the original address, since the browser is shared and other tests expect exactly
  // the first and second page.
  run(page.send("Page.navigate", {{"url", first.url}}));
  EXPECT_TRUE(run(wait_until([&] { return session_.page_target(first.target_id)->url == first.url; })));
}

TEST_F(BrowserSessionTest, TabsOpenedAndClosedLaterAreTracked) {
  run(session_.start());
  // The tab is made with a raw command on the connection, so the session can learn of it only from
  // what the browser reports.
  const Json created = run(session_.connection()->send("Target.createTarget", {{"url", "about:blank"}, {"background", true}}));
  const std::string target_id = created.at("targetId");
  EXPECT_TRUE(run(wait_until([&] { return session_.page_target(target_id).has_value(); })));
  // Attached while the tab is still open, so that the end of the test can try both a new request
  // for a session and one obtained earlier.
  const cdp::Session page = run(session_.session_for_target(target_id));
  EXPECT_EQ(run(page.send("Runtime.evaluate", {{"expression", "1 + 1"}})).at("result").at("value"), 2);

  run(session_.connection()->send("Target.closeTarget", {{"targetId", target_id}}));
  EXPECT_TRUE(run(wait_until([&] { return !session_.page_target(target_id).has_value(); })));
  // Once the tab has left the list, its id no longer yields a session, and the session handed out
  // before fails on its next command.
  EXPECT_THROW(run(session_.session_for_target(target_id)), cdp::CdpError);
  EXPECT_THROW(run(page.send("Runtime.evaluate", {{"expression", "1"}})), cdp::CdpError);
}

TEST_F(BrowserSessionTest, StopDetachesAndLeavesTheBrowserRunning) {
  run(session_.start());
  // Taken before the stop, so that the very connection the session used can be asked afterwards
  // whether it is open.
  const auto connection = session_.connection();
  run(session_.stop());
  EXPECT_FALSE(session_.is_connected());
  EXPECT_FALSE(connection->is_open());
  EXPECT_TRUE(session_.page_targets().empty());
  run(session_.stop());  // a second stop changes nothing
  // The probe goes to the browser's HTTP endpoint and doesn't depend on the stopped session, so an
  // answer shows that the browser itself still runs.
  EXPECT_TRUE(run(cdp::probe_endpoint(browser_->base_url(), 5s)).has_value());

  // The browser kept its pages and takes a new session.
  BrowserSession again(browser_->base_url());
  run(again.start());
  EXPECT_EQ(urls_of(again), (std::vector<std::string>{first_page, second_page}));
  run(again.stop());
}

TEST(BrowserSessionStart, ADeadEndpointFailsTheStartAndHoldsNothing) {
  net::asio::io_context context;
  BrowserSession session("http://127.0.0.1:" + std::to_string(qm::testing::free_tcp_port()));
  // The two failures differ in type: an unreachable browser gives a CdpError, while asking for the
  // connection of a session that has none is a std::logic_error.
  EXPECT_THROW(run_loop(context, session.start()), cdp::CdpError);
  EXPECT_FALSE(session.is_connected());
  EXPECT_THROW((void)session.connection(), std::logic_error);
}

TEST(BrowserSessionKeepAlive, WithoutKeepAliveStopClosesTheBrowser) {
  net::asio::io_context context;
  // Has a browser of its own, because stopping with keep_alive off ends it and would take the
  // shared one from the other tests.
  HeadlessChromium browser;
  BrowserSession session(browser.base_url(), {.keep_alive = false});
  run_loop(context, session.start());
  run_loop(context, session.stop());
  const auto status = browser.process().wait_for_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the browser is still running";
  EXPECT_TRUE(status->exited);
}

}  // namespace
}  // namespace qm::browser_agent
