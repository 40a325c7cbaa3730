#pragma once
// The browser session's own events, with a list of named handlers per event. A list can be read
// and changed in place: a caller may find a handler by its name and put another at its position
// (and later put the original back), which is how an application changes what a tab switch does
// without the session knowing about it.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qm/net/asio.hpp"

namespace qm::browser_agent {

// A request to make another tab the agent's current one. Without a target, a handler picks one.
struct SwitchTabEvent {
  std::optional<std::string> target_id;
};

struct TabCreatedEvent {
  std::string target_id;
  std::string url;
};

struct AgentFocusChangedEvent {
  std::string target_id;
  std::string url;
};

template <class Event, class Result>
class HandlerList {
 public:
  using Function = std::function<net::awaitable<Result>(const Event&)>;
  struct Handler {
    std::string name;
    Function function;
  };

  void add(std::string name, Function function) { handlers_.push_back({std::move(name), std::move(function)}); }
  // Position of the first handler of that name.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view name) const {
    for (std::size_t i = 0; i < handlers_.size(); ++i) {
      if (handlers_[i].name == name) return i;
    }
    return std::nullopt;
  }
  // Puts a handler at a position, returning the one that was there.
  Handler replace(std::size_t position, Handler handler) {
    if (position >= handlers_.size()) throw std::out_of_range("no handler at that position");
    std::swap(handlers_[position], handler);
    return handler;
  }
  bool remove(std::string_view name) {
    const auto position = find(name);
    if (!position) return false;
    handlers_.erase(handlers_.begin() + static_cast<std::ptrdiff_t>(*position));
    return true;
  }
  [[nodiscard]] const std::vector<Handler>& handlers() const { return handlers_; }
  [[nodiscard]] std::size_t size() const { return handlers_.size(); }

 private:
  std::vector<Handler> handlers_;
};

class EventBus {
 public:
  HandlerList<SwitchTabEvent, std::string>& switch_tab_handlers() { return switch_tab_; }
  HandlerList<TabCreatedEvent, void>& tab_created_handlers() { return tab_created_; }
  HandlerList<AgentFocusChangedEvent, void>& focus_changed_handlers() { return focus_changed_; }

  // Runs the tab-switch handlers in order and returns the target id the last one switched to.
  // Throws what a handler throws, or std::runtime_error when there is no handler.
  net::awaitable<std::string> dispatch(const SwitchTabEvent& event);
  // Runs the handlers in order and waits for them. A handler's failure is logged and does not
  // stop the others: these are notifications.
  net::awaitable<void> dispatch(const TabCreatedEvent& event);
  net::awaitable<void> dispatch(const AgentFocusChangedEvent& event);
  // The same, without waiting: the handlers run on the loop after the caller goes on.
  void announce(net::asio::any_io_executor executor, TabCreatedEvent event);
  void announce(net::asio::any_io_executor executor, AgentFocusChangedEvent event);

 private:
  HandlerList<SwitchTabEvent, std::string> switch_tab_;
  HandlerList<TabCreatedEvent, void> tab_created_;
  HandlerList<AgentFocusChangedEvent, void> focus_changed_;
};

}  // namespace qm::browser_agent
