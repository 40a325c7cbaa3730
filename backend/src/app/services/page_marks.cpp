/*
 * Drives the agent's tab over the DevTools protocol: marks its page, opens, closes and minimises
 * it, and switches tabs quietly. Marks are scripts evaluated in the page's own session through
 * run_page_script(), which swallows failures. Tab and window commands go through root_connection()
 * instead, and their failures end in a warning. The quiet switch is a handler swapped into the
 * session's event bus, where its exceptions are left to the bus. Its caller keeps the returned
 * function to swap the original back, and the session must outlive both.
 */
#include "app/services/page_marks.hpp"

#include <chrono>
#include <exception>

#include "page_mark_border.hpp"
#include "page_mark_title.hpp"
#include "page_unmark_border.hpp"
#include "page_unmark_title.hpp"
#include "qm/browser_agent/browser/page.hpp"
#include "qm/log.hpp"

namespace taskling {
namespace {

namespace net = qm::net;
namespace cdp = qm::browser_agent::cdp;
using qm::browser_agent::BrowserSession;

const qm::log::Logger log{"app.services.page_marks"};

constexpr std::chrono::milliseconds command_limit{5000};

// The browser-level connection, or nothing when the session was never started. A connection
// that has closed since (the browser quit) is returned: its commands fail, and that is reported.
std::shared_ptr<cdp::Connection> root_connection(const BrowserSession& browser) {
  // Only std::logic_error means never started. Other exceptions pass to the callers, which call
  // this inside their own try blocks.
  try {
    return browser.connection();
  } catch (const std::logic_error&) {
    return nullptr;
  }
}

// The expression is taken by value because a coroutine keeps its parameters across suspension; the
// page is only referenced and must live until the command ends. The reply is not read, so an error
// the script itself raises goes unnoticed too.
net::awaitable<void> run_page_script(const cdp::Session& page, std::string expression) {
  try {
    cdp::Json params = {{"expression", std::move(expression)}, {"returnByValue", true}};
    co_await page.send("Runtime.evaluate", std::move(params), command_limit);
  } catch (const std::exception&) {
    // A page that navigates away or closes while being marked is expected; the next step marks
    // the new page.
  }
}

// The agent's tab switch without activating the tab: the agent keeps working in the background
// while the user keeps the focus.
net::awaitable<std::string> switch_tab_quietly(BrowserSession& browser, const qm::browser_agent::SwitchTabEvent& event) {
  if (!browser.agent_target_id()) throw std::runtime_error("Cannot switch tabs - browser not connected");
  std::string target_id;
  // The target named by the event wins, then the last page the session lists, and only with no
  // page at all is a blank tab created.
  if (event.target_id) {
    target_id = *event.target_id;
  } else if (const auto pages = browser.page_targets(); !pages.empty()) {
    target_id = pages.back().target_id;
  } else {
    cdp::Json params = {{"url", "about:blank"}};
    const cdp::Json created = co_await browser.connection()->send("Target.createTarget", std::move(params));
    target_id = created.at("targetId").get<std::string>();
    const auto executor = co_await net::asio::this_coro::executor;
    // Announced in this order so that the tab is made known before the focus moves to it.
    browser.event_bus().announce(executor, qm::browser_agent::TabCreatedEvent{target_id, "about:blank"});
    browser.event_bus().announce(executor, qm::browser_agent::AgentFocusChangedEvent{target_id, "about:blank"});
    co_return target_id;
  }
  co_await browser.get_or_create_page(target_id, true);
  // Looked up only after the page is attached; a target that has vanished by then is reported with
  // an empty address.
  const auto target = browser.page_target(target_id);
  qm::browser_agent::AgentFocusChangedEvent focused{target_id, target ? target->url : std::string()};
  // Awaited, unlike the announcements above, so the switch returns only after the dispatch has
  // completed.
  co_await browser.event_bus().dispatch(std::move(focused));
  co_return target_id;
}

}  // namespace

// This and the three overloads below look up the current page when they run. After a tab switch
// they act on the new page, and a mark on the earlier one is not touched.
net::awaitable<void> put_border_mark(BrowserSession& browser) {
  if (const qm::browser_agent::Page* page = browser.current_page()) co_await put_border_mark(page->session());
}

net::awaitable<void> remove_border_mark(BrowserSession& browser) {
  if (const qm::browser_agent::Page* page = browser.current_page()) co_await remove_border_mark(page->session());
}

net::awaitable<void> put_title_mark(BrowserSession& browser) {
  if (const qm::browser_agent::Page* page = browser.current_page()) co_await put_title_mark(page->session());
}

net::awaitable<void> remove_title_mark(BrowserSession& browser) {
  if (const qm::browser_agent::Page* page = browser.current_page()) co_await remove_title_mark(page->session());
}

net::awaitable<std::optional<std::string>> open_agent_tab(BrowserSession& browser) {
  try {
    const auto connection = root_connection(browser);
    // A session that was never started ends here without a warning; later failures reach the
    // handler below and are logged.
    if (!connection) co_return std::nullopt;
    cdp::Json params = {{"url", "about:blank"}, {"background", true}};
    const cdp::Json created = co_await connection->send("Target.createTarget", std::move(params), {}, command_limit);
    std::string target_id = created.at("targetId").get<std::string>();
    co_await browser.get_or_create_page(target_id, true);
    co_return target_id;
  } catch (const std::exception& failure) {
    log.warning("Failed to open agent tab: %s", failure.what());
  }
  co_return std::nullopt;
}

RestoreTabSwitch install_tab_switch_override(BrowserSession& browser) {
  auto& handlers = browser.event_bus().switch_tab_handlers();
  // The handler is found by name, so a second install finds the original already replaced and
  // returns a function that does nothing. Only the first install's function can restore it.
  const auto position = handlers.find(BrowserSession::own_switch_tab_handler);
  if (!position) return [] {};
  // replace() hands back the handler it displaces. It is held by a shared pointer because
  // std::function copies its captures, and all copies must refer to the one handler that is moved
  // back.
  auto own = std::make_shared<qm::browser_agent::HandlerList<qm::browser_agent::SwitchTabEvent, std::string>::Handler>(
      handlers.replace(*position, {std::string(quiet_switch_tab_handler),
                                   [&browser](const qm::browser_agent::SwitchTabEvent& event) {
                                     return switch_tab_quietly(browser, event);
                                   }}));
  return [&browser, own] {
    auto& current = browser.event_bus().switch_tab_handlers();
    // Searched again, since positions may have changed since the install. Once restored, the quiet
    // name is no longer found, so calling the function twice does not put back a moved-from
    // handler.
    if (const auto quiet = current.find(quiet_switch_tab_handler)) current.replace(*quiet, std::move(*own));
  };
}

net::awaitable<void> put_border_mark(const cdp::Session& page) {
  co_await run_page_script(page, std::string(page_mark_border_js));
}

net::awaitable<void> remove_border_mark(const cdp::Session& page) {
  co_await run_page_script(page, std::string(page_unmark_border_js));
}

net::awaitable<void> put_title_mark(const cdp::Session& page) {
  // The script is a function expression, called as (script)("prefix"). dump() supplies the quotes
  // and escapes, making the prefix a valid JavaScript literal. remove_title_mark() passes the same
  // constant, so both scripts work with one prefix.
  std::string call = "(" + std::string(page_mark_title_js) + ")(" + cdp::Json(title_prefix).dump() + ")";
  co_await run_page_script(page, std::move(call));
}

net::awaitable<void> remove_title_mark(const cdp::Session& page) {
  std::string call = "(" + std::string(page_unmark_title_js) + ")(" + cdp::Json(title_prefix).dump() + ")";
  co_await run_page_script(page, std::move(call));
}

net::awaitable<void> close_tab(BrowserSession& browser, std::string target_id) {
  try {
    const auto connection = root_connection(browser);
    if (!connection) co_return;
    cdp::Json params = {{"targetId", std::move(target_id)}};
    co_await connection->send("Target.closeTarget", std::move(params), {}, command_limit);
  } catch (const std::exception& failure) {
    log.warning("Failed to close agent tab: %s", failure.what());
  }
}

// Takes two commands, because window bounds are set by window id and the caller knows only the
// tab. Other tabs in that window are minimised with it.
net::awaitable<void> minimize_browser(BrowserSession& browser, std::string target_id) {
  try {
    const auto connection = root_connection(browser);
    if (!connection) co_return;
    cdp::Json window_params = {{"targetId", std::move(target_id)}};
    const cdp::Json window = co_await connection->send("Browser.getWindowForTarget", std::move(window_params), {},
                                                       command_limit);
    // A reply without windowId makes at() throw, which ends in the warning. Only the state is
    // sent, as the protocol does not allow "minimized" together with a position or size.
    cdp::Json bounds_params = {{"windowId", window.at("windowId")}, {"bounds", {{"windowState", "minimized"}}}};
    co_await connection->send("Browser.setWindowBounds", std::move(bounds_params), {}, command_limit);
  } catch (const std::exception& failure) {
    log.warning("Failed to minimize browser window: %s", failure.what());
  }
}

}  // namespace taskling
