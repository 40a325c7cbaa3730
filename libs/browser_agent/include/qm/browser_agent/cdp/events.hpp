#pragma once
// DevTools events and who receives them. A subscriber names a method (or every method) and a
// session (or every session, or only the browser's own events); handlers run in the order they
// subscribed, so a component that subscribed first (the browser session's target bookkeeping)
// has updated its state before later subscribers see the same event.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::browser_agent::cdp {

using Json = nlohmann::json;

struct Event {
  std::string method;      // "Page.loadEventFired"
  Json params;             // always an object
  std::string session_id;  // empty for events of the browser target itself
};

struct EventFilter {
  std::string method;                     // empty: every method
  std::optional<std::string> session_id;  // nothing: every session; "": browser-level events only

  [[nodiscard]] bool matches(const Event& event) const;
};

using EventHandler = std::function<void(const Event&)>;

class EventRouter;

// Keeps a handler subscribed while it lives; safe to drop after the router is gone.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  ~Subscription() { reset(); }
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Unsubscribes now; the handler is not called again, even later in a dispatch in progress.
  void reset();

 private:
  friend class EventRouter;
  struct Entry;
  struct Registry;
  Subscription(std::weak_ptr<Registry> registry, std::shared_ptr<Entry> entry)
      : registry_(std::move(registry)), entry_(std::move(entry)) {}

  std::weak_ptr<Registry> registry_;
  std::shared_ptr<Entry> entry_;
};

class EventRouter {
 public:
  EventRouter();

  Subscription subscribe(EventFilter filter, EventHandler handler);
  // Calls every matching handler. A handler may subscribe or unsubscribe anyone meanwhile; one
  // that throws is reported through the returned list and does not stop the others.
  std::vector<std::string> dispatch(const Event& event) const;
  [[nodiscard]] std::size_t subscriber_count() const;

 private:
  std::shared_ptr<Subscription::Registry> registry_;
};

}  // namespace qm::browser_agent::cdp
