#pragma once
// A session of the agent framework on a running browser, bound to its DevTools endpoint: one
// connection, the browser's page targets kept current from target events, and a flat DevTools
// session per page, attached on start and on demand.
//
// The session never starts a browser: whoever launched the browser chose its window and web
// security. Ending the session detaches from the browser and leaves it running unless
// `keep_alive` is off.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/browser_agent/cdp/connection.hpp"
#include "qm/browser_agent/cdp/session.hpp"
#include "qm/browser_agent/browser/event_bus.hpp"
#include "qm/net/asio.hpp"

namespace qm::browser_agent {

struct BrowserSessionOptions {
  // On (the default), stop() only detaches; off, stop() also asks the browser to quit.
  bool keep_alive = true;
  cdp::ConnectionOptions connection;
};

struct PageTarget {
  std::string target_id;
  std::string url;
  std::string title;
};

class Page;

class BrowserSession {
 public:
  explicit BrowserSession(std::string cdp_url, BrowserSessionOptions options = {});
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;
  ~BrowserSession();

  // Connects, turns on target discovery and attaches to every page. Throws cdp::CdpError; a
  // session that failed to start holds nothing open.
  net::awaitable<void> start();
  // Ends the session (see keep_alive). Never throws; a second call does nothing.
  net::awaitable<void> stop();

  // Started, and the browser connection still open.
  [[nodiscard]] bool is_connected() const;
  [[nodiscard]] const std::string& cdp_url() const { return cdp_url_; }
  [[nodiscard]] const BrowserSessionOptions& options() const { return options_; }

  // The browser's pages (tabs), in the order the browser reported them.
  [[nodiscard]] std::vector<PageTarget> page_targets() const;
  [[nodiscard]] std::optional<PageTarget> page_target(std::string_view target_id) const;

  // The DevTools session of that page, attaching to it first when needed. Throws cdp::CdpError
  // when the page is unknown or the browser refuses.
  [[nodiscard]] net::awaitable<cdp::Session> session_for_target(std::string target_id);

  // The browser-level connection, for Target.* and Browser.* commands and for event
  // subscriptions. The session's own target bookkeeping subscribed first, so its target list is
  // already current when a later subscriber sees a target event. Throws std::logic_error before
  // start().
  [[nodiscard]] const std::shared_ptr<cdp::Connection>& connection() const;

  // --- The agent's side (agent_tabs.cpp): its current tab, the session's events, tabs opened
  // for it. Nothing here activates a tab or raises a window.

  // The name under which the session's own tab-switch handler is listed in the event bus.
  static constexpr std::string_view own_switch_tab_handler = "BrowserSession.switch_agent_tab";

  // The session's events; its own tab-switch handler is installed on first use.
  [[nodiscard]] EventBus& event_bus();
  // The agent's current tab, or null when it has none.
  [[nodiscard]] Page* current_page();
  [[nodiscard]] std::optional<std::string> agent_target_id() const;
  // Forgets the agent's current tab (the tab itself stays open).
  void clear_agent_focus();
  // The agent's view of a tab, attached and prepared on first use; with focus, it becomes the
  // agent's current tab. Throws cdp::CdpError when the tab is unknown or gone.
  [[nodiscard]] net::awaitable<Page*> get_or_create_page(std::string target_id, bool focus);
  // Opens a tab in the background, makes it the agent's current tab, announces a tab-created and
  // an agent-focus-changed event, and loads the address. Returns the new tab's target id.
  [[nodiscard]] net::awaitable<std::string> open_agent_tab(std::string url);
  // Closes a tab; when it was the agent's current tab, the agent has none afterwards.
  net::awaitable<void> close_tab(std::string target_id);

 private:
  struct AgentSide;
  AgentSide& agent_side();
  net::awaitable<std::string> switch_agent_tab(const SwitchTabEvent& event);
  std::shared_ptr<AgentSide> agent_;

  struct Target {
    PageTarget page;
    std::string session_id;  // empty while not attached
  };

  void subscribe_to_targets();
  void note_target(const cdp::Json& target_info);
  Target* find(std::string_view target_id);
  [[nodiscard]] const Target* find(std::string_view target_id) const;
  net::awaitable<std::string> attach(const std::string& target_id);

  std::string cdp_url_;
  BrowserSessionOptions options_;
  std::shared_ptr<cdp::Connection> connection_;
  std::vector<cdp::Subscription> subscriptions_;
  std::vector<Target> targets_;
};

}  // namespace qm::browser_agent
