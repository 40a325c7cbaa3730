/*
 * Drives the event bus on a local io_context with handlers that write down their calls, so the
 * order and reach of a dispatch can be read from a vector. Switch-tab events return a string and
 * need at least one handler, while notifications return nothing and survive a failing handler.
 * Handlers run in the order they were added, and replacing one keeps its place in that order.
 */
#include "qm/browser_agent/browser/event_bus.hpp"

#include <gtest/gtest.h>

#include "qm/testing/run_loop.hpp"

namespace qm::browser_agent {
namespace {

TEST(EventBus, AHandlerFoundByNameCanBeSwappedAndPutBack) {
  net::asio::io_context context;
  EventBus bus;
  auto& handlers = bus.switch_tab_handlers();
  std::vector<std::string> calls;
  // Makes a handler that notes its own name. The name is captured by value because the handler
  // runs long after this call has returned.
  const auto recording = [&calls](std::string name) {
    return [&calls, name](const SwitchTabEvent& e) -> net::awaitable<std::string> {
      calls.push_back(name);
      co_return e.target_id.value_or("none");
    };
  };
  handlers.add("first", recording("first"));
  handlers.add("own", recording("own"));
  handlers.add("last", recording("last"));

  const auto position = handlers.find("own");
  ASSERT_EQ(position, 1u);
  // replace hands back the entry it displaced, name included. Keeping it is what allows the
  // original to be restored below.
  auto original = handlers.replace(*position, {"quiet", recording("quiet")});
  EXPECT_EQ(original.name, "own");
  EXPECT_FALSE(handlers.find("own"));
  EXPECT_EQ(qm::testing::run_loop(context, bus.dispatch(SwitchTabEvent{"T1"})), "T1");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "quiet", "last"}));

  // The position is looked up again under the new name, as "own" is no longer registered at this
  // point.
  handlers.replace(*handlers.find("quiet"), std::move(original));
  calls.clear();
  (void)qm::testing::run_loop(context, bus.dispatch(SwitchTabEvent{}));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "own", "last"}));
  // Only positions 0 to 2 exist, so 7 is out of range.
  EXPECT_THROW(handlers.replace(7, {"x", nullptr}), std::out_of_range);
}

// The failing handler is added first, so the second one is reached only if its exception does not
// end the dispatch.
TEST(EventBus, NotificationsReachEveryHandlerEvenWhenOneFails) {
  net::asio::io_context context;
  EventBus bus;
  std::vector<std::string> seen;
  bus.focus_changed_handlers().add("broken", [](const AgentFocusChangedEvent&) -> net::awaitable<void> {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine: the
    // exception then surfaces when the handler is awaited, not when it is called.
    throw std::runtime_error("boom");
    co_return;
  });
  bus.focus_changed_handlers().add("kept", [&](const AgentFocusChangedEvent& e) -> net::awaitable<void> {
    seen.push_back(e.target_id + " " + e.url);
    co_return;
  });
  qm::testing::run_loop(context, bus.dispatch(AgentFocusChangedEvent{"T", "about:blank"}));
  EXPECT_EQ(seen, std::vector<std::string>{"T about:blank"});
  // Announcing does not wait: the handlers run once the caller gives the loop back.
  bus.tab_created_handlers().add("count", [&](const TabCreatedEvent& e) -> net::awaitable<void> {
    seen.push_back("created " + e.target_id);
    co_return;
  });
  // The lambda lives until the end of this full expression, so its captures stay valid while
  // run_loop drives the coroutine.
  qm::testing::run_loop(context, [&]() -> net::awaitable<void> {
    // (Not in one expression with co_await: GCC 12 mishandles braced temporaries there.)
    auto executor = co_await net::asio::this_coro::executor;
    bus.announce(executor, TabCreatedEvent{"N", "about:blank"});
    // Still just the entry from the dispatch above. The sleep that follows suspends this coroutine
    // and lets the announced handler run.
    EXPECT_EQ(seen.size(), 1u);
    co_await net::sleep_for(std::chrono::milliseconds(1));
  }());
  EXPECT_EQ(seen.back(), "created N");
}

// A switch must produce a result, and without a handler there is nobody to give one.
TEST(EventBus, SwitchWithoutHandlersFails) {
  net::asio::io_context context;
  EventBus bus;
  EXPECT_THROW((void)qm::testing::run_loop(context, bus.dispatch(SwitchTabEvent{})), std::runtime_error);
}

}  // namespace
}  // namespace qm::browser_agent
