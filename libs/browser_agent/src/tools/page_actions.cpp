/*
 * Carries out the actions that work on a page: opening addresses, going back, scrolling, pressing
 * keys, waiting, reading content and finishing the task. The handlers take JSON parameters and the
 * shared ToolContext and answer with an ActionResult, whose text reports what happened. Handlers
 * that need an open tab pass through current_page first, and element indexes are looked up in the
 * page state by element_at. Problems surface either as a failure result or as a thrown
 * std::runtime_error, so a caller must handle both.
 */
#include <algorithm>
#include <stdexcept>

#include "actions.hpp"
#include "element_handle.hpp"
#include "page_text.hpp"
#include "qm/browser_agent/agent/chat_model.hpp"
#include "qm/browser_agent/browser/browser_session.hpp"
#include "qm/browser_agent/dom/page_serializer.hpp"
#include "qm/browser_agent/tools/default_tools.hpp"
#include "qm/browser_agent/tools/keys.hpp"
#include "scroll_by.hpp"

namespace qm::browser_agent::actions {

namespace {

constexpr std::chrono::seconds input_timeout{5};
constexpr double longest_wait = 30;
constexpr int page_text_limit = 40'000;
// Extracts longer than this are shown for one step only, so that they do not fill every later
// prompt.
constexpr std::size_t memory_limit = 1'000;

// Sent as the system message of extract_content; the goal and the page text travel separately in
// the user message.
constexpr std::string_view extraction_prompt =
    "You read the text of a web page and answer exactly what is asked, using only what the page "
    "says. Quote names, numbers, prices and dates as written. If the page does not contain the "
    "answer, say so plainly; never guess or add outside knowledge. Be brief and structured.";

}  // namespace

// Turns a missing tab into an error that names the actions to use next, so callers can use the
// reference without a null test. The context keeps its hold on the page; nothing is transferred.
Page& current_page(ToolContext& context) {
  if (context.page == nullptr) {
    throw std::runtime_error("there is no current tab; open one with go_to_url or open_tab");
  }
  return *context.page;
}

// A missing index becomes -1 and is looked up like any other number. A missing page state and an
// unknown index end in the same error. The reference points to an element that the caller does not
// own.
const dom::IndexedElement& element_at(ToolContext& context, const Json& params) {
  const int index = params.value("index", -1);
  const dom::IndexedElement* element = context.page_state ? context.page_state->find(index) : nullptr;
  if (element == nullptr) {
    throw std::runtime_error("there is no element with index " + std::to_string(index) +
                             " in the current page state; use an index shown in the latest state");
  }
  return *element;
}

std::string checked_url(std::string url) {
  const auto first = url.find_first_not_of(" \t\n");
  url = first == std::string::npos ? std::string() : url.substr(first, url.find_last_not_of(" \t\n") - first + 1);
  if (url.empty()) throw std::runtime_error("no address given");
  if (url == "about:blank") return url;
  // The lower-case copy serves the tests only; the address is returned as written, because paths
  // can be case-sensitive.
  std::string lower = url;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.starts_with("http://") || lower.starts_with("https://")) return url;
  const auto colon = lower.find(':');
  const auto slash = lower.find('/');
  const bool has_scheme = colon != std::string::npos && (slash == std::string::npos || colon < slash) &&
                          lower.find("://") == colon;
  // These three are listed by name because they work without "//" and would slip past has_scheme.
  if (has_scheme || lower.starts_with("javascript:") || lower.starts_with("data:") || lower.starts_with("file:")) {
    throw std::runtime_error("only http and https addresses can be opened, not " + url);
  }
  return "https://" + url;
}

net::awaitable<ActionResult> go_to_url(const Json& params, ToolContext& context) {
  const std::string url = checked_url(params.value("url", std::string()));
  // Having no current tab is no error here, unlike in the other page actions: a new tab is opened
  // instead.
  if (params.value("new_tab", false) || context.page == nullptr) {
    const std::string id = co_await context.browser.open_agent_tab(url);
    co_return ActionResult::kept("Opened " + url + " in a new tab (" + short_tab_id(id) + "), now the current tab");
  }
  co_await context.page->navigate(url);
  co_return ActionResult::kept("Opened " + url);
}

net::awaitable<ActionResult> go_back(const Json&, ToolContext& context) {
  Page& page = current_page(context);
  const Json history = co_await page.session().send("Page.getNavigationHistory", Json::object(), input_timeout);
  const int current = history.value("currentIndex", 0);
  // value() returns a temporary; binding it to a const reference keeps it alive until the
  // coroutine ends, so entry below stays usable across the awaits.
  const auto& entries = history.value("entries", Json::array());
  // Index 0 is the oldest entry, with nothing before it. The upper bound keeps current - 1 inside
  // the list: with 3 entries and current 2, entry 1 is opened.
  if (current <= 0 || static_cast<std::size_t>(current) > entries.size()) {
    co_return ActionResult::failure("There is no earlier page in this tab to go back to");
  }
  const auto& entry = entries[static_cast<std::size_t>(current - 1)];
  const Json go{{"entryId", entry.value("id", 0)}};
  co_await page.session().send("Page.navigateToHistoryEntry", go, input_timeout);
  // The reply to the command does not mean that the page has loaded, so the result waits for it to
  // settle.
  co_await page.wait_until_settled();
  co_return ActionResult::kept("Went back to " + entry.value("url", std::string("the previous page")));
}

// A positive direction means down, anything else up. With an index the script runs with that
// element as "this", without one with the document; both give the same reply fields, so the report
// below is shared.
net::awaitable<ActionResult> scroll(const Json& params, ToolContext& context, int direction) {
  Page& page = current_page(context);
  const int pixels = params.value("pixels", 0);
  Json moved;
  std::string where = "the page";
  // An explicit null counts as no index and scrolls the page.
  if (params.contains("index") && !params["index"].is_null()) {
    const auto& element = element_at(context, params);
    const auto handle = co_await ElementHandle::resolve(page, element);
    Json arguments = Json::array();
    arguments.push_back(direction);
    arguments.push_back(pixels);
    moved = co_await handle.call(scroll_by_js, std::move(arguments));
    // The reply's "page" flag says whether the page itself moved; a false value switches the
    // wording to the inner area.
    if (!moved.value("page", true)) where = "the area of [" + std::to_string(element.index) + "]";
  } else {
    moved = co_await page.evaluate("(" + std::string(scroll_by_js) + ").call(document, " + std::to_string(direction) +
                                   ", " + std::to_string(pixels) + ")");
    if (!moved.value("page", true)) where = "the main scrolling area";
  }
  const int distance = std::abs(moved.value("moved", 0));
  const std::string way = direction > 0 ? "down" : "up";
  // No movement is reported as a normal result, not a failure, so the reader learns that the edge
  // is reached.
  if (distance == 0) {
    co_return ActionResult::kept("Could not scroll " + way + ": " + where + " is already at the " +
                                 (direction > 0 ? "bottom" : "top"));
  }
  co_return ActionResult::kept("Scrolled " + where + " " + way + " by " + std::to_string(distance) + " px; " +
                               std::to_string(moved.value("above", 0)) + " px above, " +
                               std::to_string(moved.value("below", 0)) + " px below");
}

net::awaitable<ActionResult> send_keys(const Json& params, ToolContext& context) {
  Page& page = current_page(context);
  const std::string keys = params.value("keys", std::string());
  std::vector<KeyPress> presses;
  try {
    // The whole text is parsed before anything is sent, so an unknown key in "Tab Foo" means that
    // Tab is not pressed either.
    presses = parse_keys(keys);
  } catch (const std::invalid_argument& error) {
    co_return ActionResult::failure(error.what());
  }
  for (const auto& press : presses) {
    // A keyDown with text also types the character, while rawKeyDown only reports the key. Enter
    // is sent as the first, Control+A as the second. Held modifiers get no events of their own;
    // they travel as the mask in both events.
    Json down{{"type", press.text.empty() ? "rawKeyDown" : "keyDown"},
              {"key", press.key},
              {"code", press.code},
              {"windowsVirtualKeyCode", press.key_code},
              {"nativeVirtualKeyCode", press.key_code},
              {"modifiers", press.modifiers}};
    if (!press.text.empty()) {
      down["text"] = press.text;
      down["unmodifiedText"] = press.text;
    }
    co_await page.session().send("Input.dispatchKeyEvent", down, input_timeout);
    const Json up{{"type", "keyUp"}, {"key", press.key}, {"code", press.code},
                  {"windowsVirtualKeyCode", press.key_code}, {"modifiers", press.modifiers}};
    co_await page.session().send("Input.dispatchKeyEvent", up, input_timeout);
  }
  // Keys such as Enter can submit a form or start a navigation, so the page must settle before the
  // action reports back.
  co_await page.wait_until_settled();
  co_return ActionResult::kept("Pressed " + keys);
}

net::awaitable<ActionResult> wait(const Json& params, ToolContext&) {
  // The range is 0 to 30 seconds, 3 when not given: 100 becomes 30 and -5 becomes 0.
  const double seconds = std::clamp(params.value("seconds", 3.0), 0.0, longest_wait);
  // Fractions count for the sleep: 2.5 sleeps 2500 ms, though the report shows whole seconds.
  co_await net::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  co_return ActionResult::kept("Waited " + std::to_string(static_cast<int>(seconds)) + " s");
}

net::awaitable<ActionResult> extract_content(const Json& params, ToolContext& context) {
  Page& page = current_page(context);
  const std::string goal = params.value("goal", std::string());
  const std::string url = co_await page.url();
  const Json text = co_await page.evaluate("(" + std::string(page_text_js) + ")(" + std::to_string(page_text_limit) + ")");
  // Any answer other than a string is treated as an empty page text.
  const std::string page_text = text.is_string() ? text.get<std::string>() : std::string();
  // Without a model nobody can answer the goal, so the raw text is handed over as a one-time
  // result.
  if (context.model == nullptr) {
    co_return ActionResult::once("Text of " + url + ":\n" + page_text);
  }
  std::vector<ChatMessage> messages{
      SystemMessage{std::string(extraction_prompt)},
      UserMessage{"What to extract: " + goal + "\nPage: " + url + "\n\n<page_text>\n" + page_text + "\n</page_text>"}};
  const ChatReply reply = co_await context.model->invoke(std::move(messages));
  ActionResult result = ActionResult::kept("Extracted from " + url + " (" + goal + "):\n" + reply.text);
  // The size counts bytes and includes the address and goal put in front, not just the model's
  // reply.
  if (result.text.size() > memory_limit) result.retention = Retention::next_step;
  co_return result;
}

// Ends the task through is_done; success counts as true unless the parameters say otherwise.
net::awaitable<ActionResult> done(const Json& params, ToolContext&) {
  ActionResult result;
  result.text = params.value("text", std::string());
  result.is_done = true;
  result.success = params.value("success", true);
  co_return result;
}

}  // namespace qm::browser_agent::actions
