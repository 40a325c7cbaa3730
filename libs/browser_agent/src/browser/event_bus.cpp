#include "qm/browser_agent/browser/event_bus.hpp"

#include <exception>

#include "qm/log.hpp"

namespace qm::browser_agent {

namespace {

const log::Logger log{"browser_agent.events"};

// The caller passes a copy of the handlers: a handler may change the list while the event goes
// round. (Coroutines here take references and callers keep the values alive: GCC 12 destroys
// by-value class parameters of coroutines twice in some cases.)
template <class Event>
net::awaitable<void> notify(const std::vector<typename HandlerList<Event, void>::Handler>& handlers, const Event& event) {
  for (const auto& handler : handlers) {
    try {
      co_await handler.function(event);
    } catch (const std::exception& failure) {
      log.warning("Event handler %s failed: %s", handler.name, failure.what());
    }
  }
}

template <class Event>
void spawn_notify(net::asio::any_io_executor executor, std::vector<typename HandlerList<Event, void>::Handler> handlers,
                  Event event) {
  auto state = std::make_shared<std::pair<decltype(handlers), Event>>(std::move(handlers), std::move(event));
  net::asio::co_spawn(
      executor, [state]() -> net::awaitable<void> { co_await notify<Event>(state->first, state->second); },
      net::asio::detached);
}

}  // namespace

net::awaitable<std::string> EventBus::dispatch(const SwitchTabEvent& event) {
  const auto handlers = switch_tab_.handlers();
  if (handlers.empty()) throw std::runtime_error("no handler is installed for tab switches");
  std::string target;
  for (const auto& handler : handlers) target = co_await handler.function(event);
  co_return target;
}

net::awaitable<void> EventBus::dispatch(const TabCreatedEvent& event) {
  const auto handlers = tab_created_.handlers();
  co_await notify<TabCreatedEvent>(handlers, event);
}

net::awaitable<void> EventBus::dispatch(const AgentFocusChangedEvent& event) {
  const auto handlers = focus_changed_.handlers();
  co_await notify<AgentFocusChangedEvent>(handlers, event);
}

void EventBus::announce(net::asio::any_io_executor executor, TabCreatedEvent event) {
  spawn_notify<TabCreatedEvent>(std::move(executor), tab_created_.handlers(), std::move(event));
}

void EventBus::announce(net::asio::any_io_executor executor, AgentFocusChangedEvent event) {
  spawn_notify<AgentFocusChangedEvent>(std::move(executor), focus_changed_.handlers(), std::move(event));
}

}  // namespace qm::browser_agent
