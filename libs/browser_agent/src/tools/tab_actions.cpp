/*
 * Switches, opens and closes browser tabs on request. A tab is named by its target id or by the
 * end of one, which tab_named turns into exactly one open tab or an error. A switch goes out as an
 * event on the bus, whose answer is the id of the tab now current, while opening and closing call
 * the browser session directly. Closing the current tab therefore ends with a switch as well.
 */
#include <algorithm>
#include <cctype>

#include "actions.hpp"
#include "qm/browser_agent/browser/browser_session.hpp"
#include "qm/browser_agent/browser/event_bus.hpp"
#include "qm/browser_agent/browser/page.hpp"
#include "qm/browser_agent/tools/default_tools.hpp"

namespace qm::browser_agent::actions {

namespace {

// An empty ending never matches; otherwise a missing tab_id would fit every tab. Comparing from
// the back lets "c3f" match an id that ends in "9C3F".
bool ends_with_ignoring_case(std::string_view text, std::string_view end) {
  if (end.empty() || end.size() > text.size()) return false;
  return std::equal(end.rbegin(), end.rend(), text.rbegin(), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  });
}

// The tab a short or full id names. Throws std::runtime_error listing the tabs when none or
// several match.
PageTarget tab_named(ToolContext& context, const std::string& tab_id) {
  std::vector<PageTarget> matches;
  const auto tabs = context.browser.page_targets();
  for (const auto& tab : tabs) {
    if (ends_with_ignoring_case(tab.target_id, tab_id)) matches.push_back(tab);
  }
  // Only a single match counts. With ids ending in "A3F" and "B3F", "3F" is refused rather than
  // guessed, and the error lists the tabs.
  if (matches.size() == 1) return matches.front();
  std::string known;
  for (const auto& tab : tabs) known += " " + short_tab_id(tab.target_id);
  throw std::runtime_error((matches.empty() ? "there is no tab " : "several tabs match ") + tab_id +
                           "; the open tabs are:" + known);
}

}  // namespace

net::awaitable<ActionResult> switch_tab(const Json& params, ToolContext& context) {
  const auto tab = tab_named(context, params.value("tab_id", std::string()));
  SwitchTabEvent event{tab.target_id};
  const std::string id = co_await context.browser.event_bus().dispatch(event);
  co_return ActionResult::kept("Switched to tab " + short_tab_id(id) + ": " + tab.title + " (" + tab.url + ")");
}

net::awaitable<ActionResult> open_tab(const Json& params, ToolContext& context) {
  // Applies the same address rules as go_to_url and throws before a tab is opened.
  const std::string url = checked_url(params.value("url", std::string()));
  const std::string id = co_await context.browser.open_agent_tab(url);
  co_return ActionResult::kept("Opened a new tab " + short_tab_id(id) + " with " + url + "; it is now the current tab");
}

net::awaitable<ActionResult> close_tab(const Json& params, ToolContext& context) {
  // Holds its own copy of the id, which is still needed for the messages once the tab is gone.
  std::string target_id;
  // A given tab_id takes precedence; the current page is used only when none is given.
  if (const std::string tab_id = params.value("tab_id", std::string()); !tab_id.empty()) {
    target_id = tab_named(context, tab_id).target_id;
  } else if (context.page != nullptr) {
    target_id = context.page->target_id();
  } else {
    co_return ActionResult::failure("There is no current tab to close; name one with tab_id");
  }
  // Must be read before the close, since afterwards the session may no longer name this tab as the
  // current one.
  const bool was_current = context.browser.agent_target_id() == target_id;
  co_await context.browser.close_tab(target_id);
  std::string result = "Closed tab " + short_tab_id(target_id);
  if (was_current) {
    // No target is set, which leaves the choice of the next tab to whoever handles the event; the
    // answer tells which one it became.
    SwitchTabEvent any_tab;
    const std::string now = co_await context.browser.event_bus().dispatch(any_tab);
    result += "; the current tab is now " + short_tab_id(now);
  }
  co_return ActionResult::kept(result);
}

}  // namespace qm::browser_agent::actions
