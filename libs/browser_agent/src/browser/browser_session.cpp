/*
 * Keeps a live list of the browser's tabs over one DevTools connection and hands out a protocol
 * session for each on request. Browser events and the initial listing both feed note_target(),
 * which keeps one entry for each target id, while attach() fills in the session. Connection,
 * subscriptions and list live from start() to stop(). Coroutines share the list with the event
 * handlers, so a pointer from find() must not be kept across a co_await.
 */
#include "qm/browser_agent/browser/browser_session.hpp"

#include <algorithm>
#include <stdexcept>

#include "json_text.hpp"
#include "qm/browser_agent/cdp/errors.hpp"
#include "qm/log.hpp"

namespace qm::browser_agent {
namespace {

const log::Logger log{"browser_agent.browser"};

using cdp::Json;

// Limits how long stop() waits for a browser that does not answer the quit command.
constexpr std::chrono::seconds quit_timeout{5};

// Tabs only: a prerendered page is a page target too, but nobody looks at it yet.
bool is_tab(const Json& target_info) {
  return text_member(target_info, "type") == "page" && text_member(target_info, "subtype") != "prerender";
}

}  // namespace

// Only stores the settings; the connection is opened by start().
BrowserSession::BrowserSession(std::string cdp_url, BrowserSessionOptions options)
    : cdp_url_(std::move(cdp_url)), options_(std::move(options)) {}

// Nothing to release here: a connection still open ends with its socket (see stop()).
BrowserSession::~BrowserSession() = default;

net::awaitable<void> BrowserSession::start() {
  // The check is on the connection object, not on whether it is still open: after a lost
  // connection stop() must run before a new start(). A failed start() resets it itself and can be
  // repeated.
  if (connection_) throw std::logic_error("BrowserSession::start called twice for " + cdp_url_);
  connection_ = co_await cdp::Connection::open(cdp_url_, options_.connection);
  try {
    subscribe_to_targets();
    // (Parameters are built before co_await: GCC 12 miscompiles braced lists inside it.)
    const Json discover{{"discover", true}};
    // Subscriptions must be in place before this, or the events that announce existing tabs would
    // be missed.
    co_await connection_->send("Target.setDiscoverTargets", discover);
    // Discovery announces the existing targets as events; the list answers for any the browser
    // reported before our subscription could see them.
    const Json listed = co_await connection_->send("Target.getTargets");
    for (const Json& info : listed.value("targetInfos", Json::array())) note_target(info);
    // The ids are copied first because attach() suspends, and events arriving meanwhile may add or
    // remove entries in targets_, which would break a loop over it. Tabs that already gained a
    // session through an event are left out.
    std::vector<std::string> unattached;
    for (const Target& target : targets_) {
      if (target.session_id.empty()) unattached.push_back(target.page.target_id);
    }
    for (const std::string& target_id : unattached) {
      try {
        co_await attach(target_id);
      } catch (const cdp::CommandError& failure) {
        // The tab closed between listing and attaching; its destroyed event removes it.
        log.debug("Could not attach to page %s: %s", target_id, failure.what());
      }
    }
  } catch (...) {
    // Undoes everything, so a failed start leaves the object as it was before the call.
    subscriptions_.clear();
    targets_.clear();
    connection_->close();
    connection_.reset();
    throw;
  }
}

net::awaitable<void> BrowserSession::stop() {
  // Stopping a session that is not running does nothing, so repeated calls are fine.
  if (!connection_) co_return;
  // With keep_alive the browser keeps running and only the connection is closed.
  if (!options_.keep_alive && connection_->is_open()) {
    try {
      co_await connection_->send("Browser.close", Json::object(), {}, quit_timeout);
    } catch (const cdp::CdpError& failure) {
      // The browser usually drops the connection while answering; nothing else to do.
      log.debug("Browser.close ended with: %s", failure.what());
    }
  }
  // Closing the browser connection ends every session attached through it.
  agent_.reset();
  // The agent's pages and its own subscription go first, while the connection object still exists.
  connection_->close();
  subscriptions_.clear();
  targets_.clear();
  connection_.reset();
}

bool BrowserSession::is_connected() const { return connection_ && connection_->is_open(); }

std::vector<PageTarget> BrowserSession::page_targets() const {
  std::vector<PageTarget> pages;
  pages.reserve(targets_.size());
  // Entries keep the order in which they were first noted, so the newest known tab is last;
  // switch_agent_tab() relies on this when no tab is named.
  for (const Target& target : targets_) pages.push_back(target.page);
  return pages;
}

std::optional<PageTarget> BrowserSession::page_target(std::string_view target_id) const {
  const Target* target = find(target_id);
  return target ? std::optional<PageTarget>(target->page) : std::nullopt;
}

net::awaitable<cdp::Session> BrowserSession::session_for_target(std::string target_id) {
  const Target* target = find(target_id);
  if (!target) throw cdp::CdpError("No page target " + target_id + " in the browser at " + cdp_url_);
  // The id is copied before attach() can suspend, since the entry may move or vanish in the
  // meantime. A tab that already has a session reuses it.
  std::string session_id = target->session_id;
  if (session_id.empty()) session_id = co_await attach(target_id);
  co_return cdp::Session(connection_, std::move(target_id), std::move(session_id));
}

const std::shared_ptr<cdp::Connection>& BrowserSession::connection() const {
  if (!connection_) throw std::logic_error("The browser session for " + cdp_url_ + " has not been started");
  return connection_;
}

void BrowserSession::subscribe_to_targets() {
  auto browser_level = [this](std::string method, cdp::EventHandler handler) {
    subscriptions_.push_back(connection_->subscribe({std::move(method), std::string()}, std::move(handler)));
  };
  browser_level("Target.targetCreated", [this](const cdp::Event& event) { note_target(event.params.value("targetInfo", Json::object())); });
  browser_level("Target.targetInfoChanged", [this](const cdp::Event& event) { note_target(event.params.value("targetInfo", Json::object())); });
  // Removes the entry together with its session id; an unknown target id changes nothing.
  browser_level("Target.targetDestroyed", [this](const cdp::Event& event) {
    const std::string target_id = text_member(event.params, "targetId");
    std::erase_if(targets_, [&](const Target& target) { return target.page.target_id == target_id; });
  });
  // The target is noted first because this event can come before the one that announces it. A
  // session already recorded is kept, in line with attach().
  browser_level("Target.attachedToTarget", [this](const cdp::Event& event) {
    const Json info = event.params.value("targetInfo", Json::object());
    note_target(info);
    Target* target = find(text_member(info, "targetId"));
    if (target && target->session_id.empty()) target->session_id = text_member(event.params, "sessionId");
  });
  browser_level("Target.detachedFromTarget", [this](const cdp::Event& event) {
    const std::string session_id = text_member(event.params, "sessionId");
    for (Target& target : targets_) {
      // The tab stays listed without a session, so the next session_for_target() attaches anew.
      // Detaching a spare session matches no entry and changes nothing.
      if (target.session_id == session_id) target.session_id.clear();
    }
  });
}

// Adds or updates a tab, so hearing of the same target from both an event and the listing is
// harmless. An update leaves the session id alone.
void BrowserSession::note_target(const Json& target_info) {
  const std::string target_id = text_member(target_info, "targetId");
  if (target_id.empty()) return;
  Target* known = find(target_id);
  if (!is_tab(target_info)) {
    // A page can turn into something else (a prerender activated the other way round).
    if (known) std::erase_if(targets_, [&](const Target& target) { return target.page.target_id == target_id; });
    return;
  }
  if (!known) {
    targets_.push_back({{target_id, {}, {}}, {}});
    known = &targets_.back();
  }
  known->page.url = text_member(target_info, "url");
  known->page.title = text_member(target_info, "title");
}

// Returns null for an unknown id. The pointer holds only until targets_ gains or loses an entry.
BrowserSession::Target* BrowserSession::find(std::string_view target_id) {
  const auto found = std::ranges::find(targets_, target_id, [](const Target& target) { return target.page.target_id; });
  return found == targets_.end() ? nullptr : &*found;
}

const BrowserSession::Target* BrowserSession::find(std::string_view target_id) const {
  return const_cast<BrowserSession*>(this)->find(target_id);
}

net::awaitable<std::string> BrowserSession::attach(const std::string& target_id) {
  // Holds a share of the connection, because stop() may reset connection_ while this coroutine
  // waits. The caller must likewise keep target_id alive until the end.
  const std::shared_ptr<cdp::Connection> connection = connection_;
  const Json flat_attach{{"targetId", target_id}, {"flatten", true}};
  const Json answer = co_await connection->send("Target.attachToTarget", flat_attach);
  std::string session_id = answer.value("sessionId", std::string());
  if (session_id.empty()) {
    throw cdp::CdpError("The browser attached to page " + target_id + " without naming a session");
  }
  // Looked up only after the answer, as the tab may have closed during the wait.
  Target* target = find(target_id);
  if (!target) throw cdp::CdpError("Page " + target_id + " closed while attaching to it");
  // Two callers may attach to the same page at once; the first recorded session is kept.
  if (!target->session_id.empty() && target->session_id != session_id) {
    const std::string spare = session_id;
    // If one caller recorded S1 and this one received S2, S1 is returned and S2 is detached in the
    // background. That coroutine captures copies and not this, since it may outlive the session
    // object.
    net::asio::co_spawn(
        co_await net::asio::this_coro::executor,
        [connection, spare]() -> net::awaitable<void> {
          try {
            const Json detach{{"sessionId", spare}};
            co_await connection->send("Target.detachFromTarget", detach);
          } catch (const cdp::CdpError&) {
          }
        },
        net::asio::detached);
    co_return target->session_id;
  }
  target->session_id = session_id;
  co_return session_id;
}

}  // namespace qm::browser_agent
