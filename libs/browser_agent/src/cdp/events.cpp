/*
 * Hands each event to the handlers whose filter matches it. The router and the Subscription
 * returned to the subscriber share an Entry, and the Subscription refers to the router's list
 * weakly, so either can go first. Resetting a Subscription switches its entry off and takes it out
 * of the list, even in the middle of a dispatch.
 */
#include "qm/browser_agent/cdp/events.hpp"

#include <algorithm>
#include <exception>

namespace qm::browser_agent::cdp {

struct Subscription::Entry {
  EventFilter filter;
  EventHandler handler;
  bool active = true;
};

struct Subscription::Registry {
  std::vector<std::shared_ptr<Entry>> entries;
};

// An empty method matches all events and an unset session all sessions. A session set to the empty
// string matches just the events that carry no session id.
bool EventFilter::matches(const Event& event) const {
  if (!method.empty() && method != event.method) return false;
  return !session_id || *session_id == event.session_id;
}

Subscription::Subscription(Subscription&& other) noexcept
    : registry_(std::move(other.registry_)), entry_(std::move(other.entry_)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Ends the subscription held so far; otherwise its handler would stay registered with nothing
    // left to remove it.
    reset();
    registry_ = std::move(other.registry_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void Subscription::reset() {
  if (!entry_) return;
  // Cleared before the removal, because a running dispatch walks its own copy of the list and only
  // this flag stops it. Repeated calls return early, as the entry is released below.
  entry_->active = false;
  if (const auto registry = registry_.lock()) {
    std::erase(registry->entries, entry_);
  }
  entry_.reset();
  registry_.reset();
}

EventRouter::EventRouter() : registry_(std::make_shared<Subscription::Registry>()) {}

Subscription EventRouter::subscribe(EventFilter filter, EventHandler handler) {
  auto entry = std::make_shared<Subscription::Entry>(Subscription::Entry{std::move(filter), std::move(handler)});
  registry_->entries.push_back(entry);
  return Subscription(registry_, std::move(entry));
}

std::vector<std::string> EventRouter::dispatch(const Event& event) const {
  // Handlers may change the list while it is walked; the copy keeps the walk valid and the
  // `active` flag keeps a handler removed meanwhile from being called.
  const std::vector<std::shared_ptr<Subscription::Entry>> entries = registry_->entries;
  std::vector<std::string> failures;
  for (const auto& entry : entries) {
    if (!entry->active || !entry->filter.matches(event)) continue;
    // A throwing handler does not keep the later ones from running; its message is returned to the
    // caller.
    try {
      entry->handler(event);
    } catch (const std::exception& failure) {
      failures.push_back(failure.what());
    } catch (...) {
      failures.emplace_back("unknown exception");
    }
  }
  return failures;
}

std::size_t EventRouter::subscriber_count() const { return registry_->entries.size(); }

}  // namespace qm::browser_agent::cdp
