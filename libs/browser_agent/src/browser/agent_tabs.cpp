// The agent's side of the browser session: its current tab, the session's own events, and tabs
// opened for it. Tabs are created in the background and nothing here activates a tab or raises a
// window: the person at the computer keeps the focus.

#include <map>

#include "qm/browser_agent/browser/browser_session.hpp"
#include "qm/browser_agent/browser/event_bus.hpp"
#include "qm/browser_agent/browser/page.hpp"
#include "qm/browser_agent/cdp/errors.hpp"
#include "qm/log.hpp"

namespace qm::browser_agent {

namespace {

const log::Logger log{"browser_agent.tabs"};

using cdp::Json;

constexpr std::chrono::seconds tab_command_timeout{5};

}  // namespace

struct BrowserSession::AgentSide {
  EventBus events;
  std::map<std::string, std::unique_ptr<Page>, std::less<>> pages;
  std::optional<std::string> focus;
  cdp::Subscription destroyed;
  const cdp::Connection* watched = nullptr;  // the connection whose target events are followed
};

BrowserSession::AgentSide& BrowserSession::agent_side() {
  if (!agent_) {
    agent_ = std::make_shared<AgentSide>();
    agent_->events.switch_tab_handlers().add(std::string(own_switch_tab_handler),
                                             [this](const SwitchTabEvent& event) { return switch_agent_tab(event); });
  }
  if (connection_ && agent_->watched != connection_.get()) {
    agent_->watched = connection_.get();
    std::weak_ptr<AgentSide> side = agent_;
    agent_->destroyed = connection_->subscribe({"Target.targetDestroyed", std::string()}, [side](const cdp::Event& event) {
      const auto agent = side.lock();
      if (!agent) return;
      const std::string target_id = event.params.value("targetId", std::string());
      agent->pages.erase(target_id);
      if (agent->focus == target_id) agent->focus.reset();
    });
  }
  return *agent_;
}

EventBus& BrowserSession::event_bus() { return agent_side().events; }

Page* BrowserSession::current_page() {
  auto& side = agent_side();
  if (!side.focus) return nullptr;
  const auto found = side.pages.find(*side.focus);
  return found == side.pages.end() ? nullptr : found->second.get();
}

std::optional<std::string> BrowserSession::agent_target_id() const {
  return agent_ ? agent_->focus : std::nullopt;
}

void BrowserSession::clear_agent_focus() {
  if (agent_) agent_->focus.reset();
}

net::awaitable<Page*> BrowserSession::get_or_create_page(std::string target_id, bool focus) {
  auto& side = agent_side();
  auto found = side.pages.find(target_id);
  if (found == side.pages.end()) {
    // A tab created a moment ago may not be in the target list yet: its targetCreated event can
    // trail the command's answer.
    for (int tries = 0; !page_target(target_id) && tries < 100; ++tries) {
      co_await net::sleep_for(std::chrono::milliseconds(20));
    }
    cdp::Session session = co_await session_for_target(target_id);
    auto page = std::make_unique<Page>(std::move(session));
    co_await page->prepare();
    // Another caller may have prepared the same tab meanwhile; the first one stays.
    found = side.pages.try_emplace(target_id, std::move(page)).first;
  }
  if (focus) side.focus = target_id;
  co_return found->second.get();
}

net::awaitable<std::string> BrowserSession::open_agent_tab(std::string url) {
  auto executor = co_await net::asio::this_coro::executor;
  const Json create{{"url", "about:blank"}, {"background", true}};
  const Json created = co_await connection()->send("Target.createTarget", create, {}, tab_command_timeout);
  const std::string target_id = created.value("targetId", std::string());
  if (target_id.empty()) throw cdp::CdpError("Target.createTarget named no target");
  // The new tab is known from its targetCreated event, which the browser sends before answering.
  Page* page = co_await get_or_create_page(target_id, true);
  event_bus().announce(executor, TabCreatedEvent{target_id, url});
  // (Events are built before co_await: GCC 12 mishandles braced temporaries inside it.)
  AgentFocusChangedEvent focused{target_id, url};
  co_await event_bus().dispatch(focused);
  if (url != "about:blank") co_await page->navigate(url);
  co_return target_id;
}

net::awaitable<void> BrowserSession::close_tab(std::string target_id) {
  const Json close{{"targetId", target_id}};
  co_await connection()->send("Target.closeTarget", close, {}, tab_command_timeout);
  auto& side = agent_side();
  side.pages.erase(target_id);
  if (side.focus == target_id) side.focus.reset();
}

// The session's own handling of a tab-switch request: attach to the tab and make it the agent's
// current one, without activating it.
net::awaitable<std::string> BrowserSession::switch_agent_tab(const SwitchTabEvent& event) {
  std::string target_id;
  if (event.target_id) {
    target_id = *event.target_id;
  } else {
    const auto pages = page_targets();
    if (pages.empty()) co_return co_await open_agent_tab("about:blank");
    target_id = pages.back().target_id;
  }
  if (!page_target(target_id)) throw cdp::CdpError("There is no tab " + target_id);
  co_await get_or_create_page(target_id, true);
  const auto target = page_target(target_id);
  AgentFocusChangedEvent focused{target_id, target ? target->url : std::string()};
  co_await event_bus().dispatch(focused);
  log.debug("Agent switched to tab %s", target_id);
  co_return target_id;
}

}  // namespace qm::browser_agent
