/*
 * Checks how DevTools events are chosen and delivered, without a browser. A filter decides by
 * method and session whether an event matches, and the router passes each dispatched event to the
 * matching handlers in the order they subscribed. The Subscription returned by subscribe() owns
 * the registration, so resetting or destroying it removes the handler, even in the middle of a
 * dispatch.
 */
#include "qm/browser_agent/cdp/events.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::browser_agent::cdp {
namespace {

// An empty method matches any method. For the session, nullopt matches any, while an empty string
// matches only events without a session, so {"", ""} takes the browser event and refuses the page
// event.
TEST(EventFilter, MatchesByMethodAndSession) {
  const Event page_event{"Page.loadEventFired", Json::object(), "session-A"};
  const Event browser_event{"Target.targetCreated", Json::object(), ""};
  struct Case {
    std::string label;
    EventFilter filter;
    bool page_matches;
    bool browser_matches;
  };
  const std::vector<Case> cases = {
      {"everything", {"", std::nullopt}, true, true},
      {"one method, any session", {"Page.loadEventFired", std::nullopt}, true, false},
      {"one session, any method", {"", "session-A"}, true, false},
      {"another session", {"", "session-B"}, false, false},
      {"browser-level only", {"", ""}, false, true},
      {"method and session", {"Page.loadEventFired", "session-A"}, true, false},
      {"method of another session", {"Page.loadEventFired", "session-B"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.filter.matches(page_event), c.page_matches);
    EXPECT_EQ(c.filter.matches(browser_event), c.browser_matches);
  }
}

TEST(EventRouter, CallsMatchingHandlersInSubscriptionOrder) {
  EventRouter router;
  std::vector<std::string> calls;
  const Subscription first = router.subscribe({"Page.frameNavigated", "A"}, [&](const Event&) { calls.push_back("first"); });
  const Subscription other = router.subscribe({"Page.frameNavigated", "B"}, [&](const Event&) { calls.push_back("other"); });
  const Subscription second = router.subscribe({"", std::nullopt}, [&](const Event& event) { calls.push_back(event.method); });
  // The event belongs to session A, so the handler for B is passed over and the catch-all adds the
  // method's name after "first".
  router.dispatch({"Page.frameNavigated", Json::object(), "A"});
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "Page.frameNavigated"}));
}

TEST(EventRouter, AHandlerRemovedDuringADispatchIsNotCalledAgain) {
  EventRouter router;
  std::vector<std::string> calls;
  // Declared ahead of the first handler, which captures it by reference and resets it before its
  // own turn comes.
  Subscription later;
  const Subscription first = router.subscribe({}, [&](const Event&) {
    calls.push_back("first");
    later.reset();
  });
  later = router.subscribe({}, [&](const Event&) { calls.push_back("later"); });
  router.dispatch({"X.y", Json::object(), ""});
  router.dispatch({"X.y", Json::object(), ""});
  // One "first" for each of the two dispatches. "later" is missing even from the first, although
  // it was still subscribed when that dispatch began.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "first"}));
  EXPECT_EQ(router.subscriber_count(), 1u);
}

TEST(EventRouter, AThrowingHandlerIsReportedAndTheOthersStillRun) {
  EventRouter router;
  int calls = 0;
  const Subscription failing = router.subscribe({}, [](const Event&) { throw std::runtime_error("handler broke"); });
  const Subscription counting = router.subscribe({}, [&](const Event&) { ++calls; });
  // dispatch() collects the messages of handlers that threw and returns them, so one failure
  // neither escapes nor stops the rest.
  const auto failures = router.dispatch({"X.y", Json::object(), ""});
  EXPECT_EQ(failures, std::vector<std::string>{"handler broke"});
  EXPECT_EQ(calls, 1);
}

TEST(EventRouter, SubscriptionsEndWithTheirObjectAndMayOutliveTheRouter) {
  int calls = 0;
  Subscription survivor;
  {
    EventRouter router;
    {
      const Subscription scoped = router.subscribe({}, [&](const Event&) { ++calls; });
      router.dispatch({"X.y", Json::object(), ""});
    }
    // The inner block has ended and taken its subscription along, so this event reaches nobody and
    // calls stays at 1.
    router.dispatch({"X.y", Json::object(), ""});
    EXPECT_EQ(router.subscriber_count(), 0u);
    survivor = router.subscribe({}, [&](const Event&) { ++calls; });
  }
  survivor.reset();  // the router is gone: nothing to unsubscribe from, nothing to crash on
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qm::browser_agent::cdp
