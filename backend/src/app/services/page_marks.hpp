#pragma once
// The browser-side touches of a browser run: the agent's page wears an animated gold ring and a
// title prefix while the agent works on it, and the agent's own tab is opened in the background,
// closed at the end and its window minimised. Every operation is best effort and never throws:
// a failure here must never fail the user's task.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qm/browser_agent/browser/browser_session.hpp"
#include "qm/browser_agent/cdp/session.hpp"
#include "qm/net/asio.hpp"

namespace taskling {

// "▶ Quillomark · "
inline constexpr std::string_view title_prefix = "\u25B6 Quillomark \u00B7 ";

// Marks on one page. Both marks are idempotent, so they are put back after every step (a
// navigation drops them). Failures are ignored without a log line.
qm::net::awaitable<void> put_border_mark(const qm::browser_agent::cdp::Session& page);
qm::net::awaitable<void> remove_border_mark(const qm::browser_agent::cdp::Session& page);
qm::net::awaitable<void> put_title_mark(const qm::browser_agent::cdp::Session& page);
qm::net::awaitable<void> remove_title_mark(const qm::browser_agent::cdp::Session& page);

// The same on the agent's current page of the session, when it has one.
qm::net::awaitable<void> put_border_mark(qm::browser_agent::BrowserSession& browser);
qm::net::awaitable<void> remove_border_mark(qm::browser_agent::BrowserSession& browser);
qm::net::awaitable<void> put_title_mark(qm::browser_agent::BrowserSession& browser);
qm::net::awaitable<void> remove_title_mark(qm::browser_agent::BrowserSession& browser);

// Opens a blank tab in the background and makes it the agent's current tab. Its target id, or
// nothing (logged as a warning) when the browser has gone or refused.
qm::net::awaitable<std::optional<std::string>> open_agent_tab(qm::browser_agent::BrowserSession& browser);

// The name under which the quiet tab-switch handler stands in the session's event bus.
inline constexpr std::string_view quiet_switch_tab_handler = "quillomark.quiet_switch_tab";

// Puts a quiet tab-switch handler in the place of the session's own, so that the agent's tab
// switches never bring a tab to the front. Returns the function that puts the session's own
// handler back; when the session's own handler is not there (none, or already replaced) nothing
// changes and the function does nothing.
using RestoreTabSwitch = std::function<void()>;
[[nodiscard]] RestoreTabSwitch install_tab_switch_override(qm::browser_agent::BrowserSession& browser);

// Closes a tab; a failure is logged as a warning.
qm::net::awaitable<void> close_tab(qm::browser_agent::BrowserSession& browser, std::string target_id);
// Minimises the window that holds the tab; a failure is logged as a warning.
qm::net::awaitable<void> minimize_browser(qm::browser_agent::BrowserSession& browser, std::string target_id);

}  // namespace taskling
