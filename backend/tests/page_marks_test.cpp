// The page marks and tab touches in a real headless Chromium: what the page shows, what it keeps
// doing (its own title changes, clicks through the ring), and that nothing here ever throws.

#include "app/services/page_marks.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "qm/browser_agent/browser/page.hpp"
#include "qm/testing/headless_chromium.hpp"
#include "qm/testing/run_loop.hpp"

namespace taskling {
namespace {

namespace net = qm::net;
namespace cdp = qm::browser_agent::cdp;
using qm::browser_agent::BrowserSession;
using qm::testing::HeadlessChromium;
using qm::testing::run_loop;
using qm::testing::wait_until;

// Ends in one white-space character that sets it apart from the page's title. With no title after
// it, the browser strips that character.
const std::string prefix(title_prefix);
// As the browser reads a title: without white space at its ends.
const std::string bare_prefix = prefix.substr(0, prefix.size() - 1);

// One browser serves the whole suite, while each test gets its own session and io_context. Tabs
// therefore outlive the test that opened them unless it closes them.
class PageMarksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { browser_ = new HeadlessChromium(); }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }
  void SetUp() override { run(session_.start()); }
  void TearDown() override { run(session_.stop()); }

  template <class T>
  T run(net::awaitable<T> task) {
    // Plain functions block here until the coroutine ends. The helpers eventually and evaluate_on
    // are coroutines themselves and are awaited, so they don't enter the loop again from inside
    // it.
    return run_loop(context_, std::move(task));
  }

  // A new tab showing the HTML, loaded.
  cdp::Session open_page(const std::string& html) {
    // The HTML goes into the URL unescaped, so it must not hold a "#", which would start the
    // fragment, or a percent sign followed by two hex digits.
    const cdp::Json created =
        run(session_.connection()->send("Target.createTarget", {{"url", "data:text/html," + html}}));
    const cdp::Session page = run(session_.session_for_target(created.at("targetId").get<std::string>()));
    // Waits for the load to finish, so that a test doesn't mark a document that is still being
    // parsed.
    EXPECT_TRUE(run(eventually(page, "document.readyState", "complete")));
    return page;
  }
  cdp::Json evaluate(const cdp::Session& page, const std::string& expression) {
    return run(evaluate_on(page, expression));
  }
  // Until the expression has the value; the bound only keeps a broken test from hanging.
  static net::awaitable<bool> eventually(const cdp::Session& page, std::string expression, cdp::Json expected) {
    // 1000 attempts with 10 ms between them give at least 10 seconds before the wait fails.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (co_await evaluate_on(page, expression) == expected) co_return true;
      co_await net::sleep_for(std::chrono::milliseconds(10));
    }
    co_return false;
  }
  static net::awaitable<cdp::Json> evaluate_on(const cdp::Session& page, std::string expression) {
    // By value, so that arrays arrive as JSON that can be compared instead of as a handle to an
    // object in the page.
    cdp::Json params = {{"expression", std::move(expression)}, {"returnByValue", true}};
    const cdp::Json reply = co_await page.send("Runtime.evaluate", std::move(params));
    // An expression that gives undefined has no value member in the reply and comes back as null.
    co_return reply.at("result").value("value", cdp::Json());
  }
  std::string title(const cdp::Session& page) { return evaluate(page, "document.title"); }
  int count(const cdp::Session& page, const std::string& id) {
    // Counts all elements with the id. getElementById would give only the first and hide a mark
    // that was put twice.
    return evaluate(page, "document.querySelectorAll('#" + id + "').length");
  }

  static HeadlessChromium* browser_;
  net::asio::io_context context_;
  // Declared after context_, so it is destroyed before it. The browser already exists here,
  // because SetUpTestSuite runs before the first fixture is built.
  BrowserSession session_{browser_->base_url()};
};

HeadlessChromium* PageMarksTest::browser_ = nullptr;

TEST_F(PageMarksTest, BorderIsPutOnceAndLetsClicksThrough) {
  // The button fills the whole viewport, so any point under the ring belongs to it unless the ring
  // takes the hit.
  const cdp::Session page = open_page("<title>Shop</title><button id=buy style='position:fixed;left:0;top:0;"
                                      "width:100vw;height:100vh'>Buy</button>");
  run(put_border_mark(page));
  // The second call must find the first mark and add nothing, which the counts of one below check.
  run(put_border_mark(page));
  for (const char* id : {"quillomark-border", "quillomark-border-glow", "quillomark-border-style"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(count(page, id), 1);
  }
  // The last two children of the root element. Later siblings paint above earlier ones when their
  // z-index is equal, and here the z-index differs by one as well.
  EXPECT_EQ(evaluate(page, "[...document.documentElement.children].map(e => e.id).slice(-2).join()"),
            "quillomark-border-glow,quillomark-border")
      << "the glow comes first, under the ring";
  const cdp::Json ring = evaluate(page, R"((() => { const s = getComputedStyle(document.getElementById('quillomark-border'));
      return [s.position, s.zIndex, s.pointerEvents, s.borderTopWidth, s.animationName, s.animationDuration]; })())");
  // 2147483647 is the largest 32-bit signed integer, so page content can't be given a higher
  // z-index; the glow takes the value one below.
  EXPECT_EQ(ring, cdp::Json({"fixed", "2147483647", "none", "3px", "qm-s", "8s"}));
  const cdp::Json glow = evaluate(page, R"((() => { const s = getComputedStyle(document.getElementById('quillomark-border-glow'));
      return [s.zIndex, s.opacity, s.filter, s.borderTopWidth]; })())");
  EXPECT_EQ(glow, cdp::Json({"2147483646", "0.3", "blur(8px)", "6px"}));
  // The point (1, 1) lies inside the 3px border, where the ring itself would be hit if it accepted
  // pointer events.
  EXPECT_EQ(evaluate(page, "document.elementFromPoint(1, 1).id"), "buy") << "the ring must not catch clicks";

  // The style element has to go too, not just the two visible ones.
  run(remove_border_mark(page));
  for (const char* id : {"quillomark-border", "quillomark-border-glow", "quillomark-border-style"}) {
    EXPECT_EQ(count(page, id), 0) << id;
  }
}

TEST_F(PageMarksTest, TitleFollowsThePageAndTheLatestTitleComesBack) {
  const cdp::Session page = open_page("<title>Inbox</title>");
  run(put_title_mark(page));
  // Marking twice must not repeat the prefix.
  run(put_title_mark(page));
  EXPECT_EQ(title(page), prefix + "Inbox");

  evaluate(page, "document.title = 'Inbox (2)'");
  // The page's own change is marked again a moment later, not within the assignment, so the test
  // polls for the title.
  EXPECT_TRUE(run(eventually(page, "document.title", prefix + "Inbox (2)"))) << title(page);

  // The title that comes back is the latest one, "Inbox (2)", and not "Inbox" as it was when the
  // mark was put.
  run(remove_title_mark(page));
  EXPECT_EQ(title(page), "Inbox (2)");
  evaluate(page, "document.title = 'Inbox (3)'");
  EXPECT_EQ(title(page), "Inbox (3)") << "after the removal the page's changes are its own";
}

TEST_F(PageMarksTest, PageWithoutTitleElementIsMarkedOnceWithoutFollowing) {
  const cdp::Session page = open_page("<p>no title here</p>");
  run(put_title_mark(page));
  EXPECT_EQ(title(page), bare_prefix);
  // Assigning document.title creates the missing title element, which did not exist when the mark
  // was put.
  evaluate(page, "document.title = 'Later'");
  // Give an observer, were there one, the chance to run.
  evaluate(page, "new Promise(r => setTimeout(r, 0))");
  EXPECT_EQ(title(page), "Later");
  // The title no longer carries the prefix, so removing the mark must not bring back the empty
  // title from before.
  run(remove_title_mark(page));
  EXPECT_EQ(title(page), "Later") << "the restore gives back the title the page last set itself";
}

TEST_F(PageMarksTest, RemovingMarksThatWereNeverPutChangesNothing) {
  const cdp::Session page = open_page("<title>Plain</title><p>text</p>");
  // The whole document is compared, so a leftover element or attribute would show even if the page
  // looked the same.
  const cdp::Json before = evaluate(page, "document.documentElement.outerHTML");
  run(remove_border_mark(page));
  run(remove_title_mark(page));
  EXPECT_EQ(title(page), "Plain");
  EXPECT_EQ(evaluate(page, "document.documentElement.outerHTML"), before);
}

TEST_F(PageMarksTest, AnEmptyTitleIsRestoredEmpty) {
  const cdp::Session page = open_page("<title></title><p>x</p>");
  run(put_title_mark(page));
  EXPECT_EQ(title(page), bare_prefix);
  // An empty string is false in JavaScript, so a restore that tested the saved title for truth
  // would leave the prefix in place.
  run(remove_title_mark(page));
  EXPECT_EQ(title(page), "");
}

TEST_F(PageMarksTest, MarksOnAClosedPageFailQuietly) {
  const cdp::Session page = open_page("<title>Gone soon</title>");
  run(close_tab(session_, page.target_id()));
  // The session learns of the closing from the browser with a delay. Waiting here ensures that the
  // marks below meet a page that is gone.
  EXPECT_TRUE(run(wait_until([&] { return !session_.page_target(page.target_id()); })));
  // Starts after the tab has closed, so only lines from the four mark calls can be counted.
  testing::LogCapture log;
  run(put_border_mark(page));
  run(put_title_mark(page));
  run(remove_title_mark(page));
  run(remove_border_mark(page));
  EXPECT_EQ(log.count_containing("[app.services.page_marks]"), 0) << "mark failures are not logged";
}

TEST_F(PageMarksTest, TabFailuresAreWarningsNeverExceptions) {
  testing::LogCapture log;
  // Unlike the marks, the tab helpers report a failure, with one warning each, but still return
  // normally.
  run(close_tab(session_, "no-such-target"));
  run(minimize_browser(session_, "no-such-target"));
  EXPECT_EQ(log.count_containing("WARNING: Failed to close agent tab: "), 1);
  EXPECT_EQ(log.count_containing("WARNING: Failed to minimize browser window: "), 1);

  // Without start() this session has no connection, although the browser at its URL is running.
  BrowserSession never_started(browser_->base_url());
  run(close_tab(never_started, "x"));
  run(minimize_browser(never_started, "x"));
  // Still the two warnings from above: the calls on the unstarted session added none.
  EXPECT_EQ(log.count_containing("[app.services.page_marks]"), 2)
      << "without a connection there is nothing to do and nothing to report";
}

TEST_F(PageMarksTest, AgentTabOpensInTheBackgroundAsTheAgentsCurrentTab) {
  // Taken first because the browser may already have tabs, for example from earlier tests.
  const std::size_t tabs_before = session_.page_targets().size();
  const std::optional<std::string> tab = run(open_agent_tab(session_));
  ASSERT_TRUE(tab);
  EXPECT_EQ(session_.agent_target_id(), tab);
  ASSERT_NE(session_.current_page(), nullptr);
  EXPECT_EQ(session_.current_page()->target_id(), *tab);
  // The list of targets may lag behind the opened tab, so the new count is waited for.
  EXPECT_TRUE(run(wait_until([&] { return session_.page_targets().size() == tabs_before + 1; })));
  EXPECT_EQ(session_.page_target(*tab)->url, "about:blank");

  // The marks follow the agent's current page.
  run(put_title_mark(session_));
  // A blank page has no title, so the mark shows as the bare prefix.
  EXPECT_EQ(title(session_.current_page()->session()), bare_prefix);
  run(remove_title_mark(session_));
  EXPECT_EQ(title(session_.current_page()->session()), "");

  // The browser is shared by the suite, so the tab would stay open for the tests that follow.
  run(close_tab(session_, *tab));
  EXPECT_TRUE(run(wait_until([&] { return !session_.page_target(*tab); })));
}

TEST_F(PageMarksTest, TabSwitchOverrideTakesThePlaceOfTheSessionsOwnAndGoesBack) {
  auto& handlers = session_.event_bus().switch_tab_handlers();
  // Holds the handler's position, which is used below to check that the override and the restore
  // both work in the same slot.
  const auto own = handlers.find(BrowserSession::own_switch_tab_handler);
  ASSERT_TRUE(own);
  const std::size_t count = handlers.size();

  const RestoreTabSwitch restore = install_tab_switch_override(session_);
  EXPECT_EQ(handlers.handlers()[*own].name, quiet_switch_tab_handler);
  // An unchanged size shows that the handler was replaced, not added beside the session's own; two
  // switch handlers would both act on one event.
  EXPECT_EQ(handlers.size(), count);

  // A second override finds no own handler to replace: it changes nothing, nor does its restore.
  const RestoreTabSwitch second = install_tab_switch_override(session_);
  // If this restore put anything back, it would undo the first override, which is still in force.
  second();
  EXPECT_EQ(handlers.handlers()[*own].name, quiet_switch_tab_handler);

  // Without an agent tab there is nothing to switch from.
  try {
    run(session_.event_bus().dispatch(qm::browser_agent::SwitchTabEvent{}));
    ADD_FAILURE() << "a switch without an agent tab must fail";
  } catch (const std::exception& failure) {
    EXPECT_STREQ(failure.what(), "Cannot switch tabs - browser not connected");
  }

  // Opened directly through the browser, so the agent isn't on it until the switch below.
  const cdp::Session other = open_page("<title>Other</title>");
  const std::optional<std::string> tab = run(open_agent_tab(session_));
  ASSERT_TRUE(tab);
  std::vector<std::string> focus_changes;
  session_.event_bus().focus_changed_handlers().add(
      "test", [&](const qm::browser_agent::AgentFocusChangedEvent& event) -> net::awaitable<void> {
        focus_changes.push_back(event.target_id + " " + event.url);
        co_return;
      });
  const std::string switched =
      run(session_.event_bus().dispatch(qm::browser_agent::SwitchTabEvent{other.target_id()}));
  EXPECT_EQ(switched, other.target_id());
  EXPECT_EQ(session_.agent_target_id(), other.target_id());
  // One switch must announce exactly one focus change; the fatal check also protects the index
  // below.
  ASSERT_EQ(focus_changes.size(), 1u);
  EXPECT_TRUE(focus_changes[0].starts_with(other.target_id() + " data:text/html,")) << focus_changes[0];
  // The handler refers to a local vector, while the session lives on into TearDown. It is removed
  // before the tabs close, so a later focus change can't write to a vector that is gone.
  session_.event_bus().focus_changed_handlers().remove("test");

  // The first restore does own the slot and puts the session's handler back at the same position.
  restore();
  EXPECT_EQ(handlers.handlers()[*own].name, BrowserSession::own_switch_tab_handler);
  EXPECT_EQ(handlers.size(), count);
  run(close_tab(session_, *tab));
  run(close_tab(session_, other.target_id()));
}

TEST(AgentTab, OpeningItWhenTheBrowserHasGoneGivesNothing) {
  // Has a browser of its own because it kills it; doing that to the shared one would break the
  // other tests.
  HeadlessChromium browser;
  net::asio::io_context context;
  BrowserSession session(browser.base_url());
  run_loop(context, session.start());
  // Killed after start(), so the session still holds a connection and the failure comes from the
  // call itself, with a warning.
  browser.kill();
  testing::LogCapture log;
  EXPECT_EQ(run_loop(context, open_agent_tab(session)), std::nullopt);
  EXPECT_EQ(log.count_containing("WARNING: Failed to open agent tab: "), 1);
  // Stopping must also work when there is no browser left to answer.
  run_loop(context, session.stop());
}

}  // namespace
}  // namespace taskling
