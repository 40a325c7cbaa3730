/*
 * Builds the state of a tab from DOM snapshots, layout metrics and an optional screenshot.
 * gather_page starts the commands for the tab and its separate frames together and pairs the
 * answers by position. read_page_state runs that next to the capture, waits for both, then
 * serializes the gathered page and takes address and title from the tab's own snapshot. That
 * snapshot sits at index 0 of the gathered frames, which the parent links and the lookups of
 * address and title rely on.
 */
#include <iterator>

#include "qm/browser_agent/browser/page.hpp"
#include "qm/browser_agent/cdp/errors.hpp"
#include "qm/browser_agent/dom/page_state.hpp"
#include "qm/browser_agent/util/when_all.hpp"
#include "qm/log.hpp"
#include "screenshot.hpp"

namespace qm::browser_agent {

namespace {

const log::Logger log{"browser_agent.dom"};

using cdp::Json;

Json snapshot_params() {
  Json styles = Json::array();
  for (const char* style : dom::snapshot_styles) styles.push_back(style);
  return {{"computedStyles", std::move(styles)}, {"includePaintOrder", true}, {"includeDOMRects", true}};
}

// The parameters are taken by value because gather_page only stores the awaitable and it starts
// later, when the caller's temporaries may be gone. Unlike send_or_null, a failure here reaches
// the awaiting code as an exception.
net::awaitable<Json> send(cdp::Session session, std::string method, Json params, std::chrono::milliseconds timeout) {
  co_return co_await session.send(std::move(method), std::move(params), timeout);
}

// A frame that went away while it was read is left out rather than failing the whole state.
net::awaitable<Json> send_or_null(cdp::Session session, std::string method, Json params,
                                  std::chrono::milliseconds timeout) {
  try {
    co_return co_await session.send(std::move(method), std::move(params), timeout);
  } catch (const cdp::CdpError& failure) {
    log.debug("%s on frame %s failed: %s", method, session.target_id(), failure.what());
    co_return Json();
  }
}

std::string document_text(const Json& snapshot, const char* member) {
  // The member holds an index into the shared string table, not the text itself. No documents, a
  // missing member, or an index below 0 or past the table all give an empty string.
  const auto& documents = snapshot.value("documents", Json::array());
  const auto& strings = snapshot.value("strings", Json::array());
  if (documents.empty()) return {};
  const auto index = documents[0].value(member, -1);
  if (index < 0 || static_cast<std::size_t>(index) >= strings.size()) return {};
  return strings[static_cast<std::size_t>(index)].get<std::string>();
}

}  // namespace

net::awaitable<dom::GatheredPage> gather_page(const Page& page, std::chrono::milliseconds timeout) {
  const auto frames = page.frame_sessions();
  const Json params = snapshot_params();
  std::vector<net::awaitable<Json>> calls;
  // Slots 0 and 1 belong to the tab itself. They use send, since without them there is no page to
  // describe.
  calls.push_back(send(page.session(), "DOMSnapshot.captureSnapshot", params, timeout));
  calls.push_back(send(page.session(), "Page.getLayoutMetrics", Json::object(), timeout));
  for (const auto& frame : frames) {
    calls.push_back(send_or_null(frame, "DOMSnapshot.captureSnapshot", params, timeout));
    const Json owner{{"frameId", frame.target_id()}};
    calls.push_back(send_or_null(page.session(), "DOM.getFrameOwner", owner, timeout));
  }
  auto answers = co_await when_all(std::move(calls));

  dom::GatheredPage gathered;
  gathered.frames.push_back({.target_id = page.target_id(), .session_id = page.session().session_id(),
                             .snapshot = std::move(answers[0])});
  gathered.layout_metrics = std::move(answers[1]);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Each frame added two calls after the tab's two, so frame 1 has its snapshot in slot 4 and
    // its owner in slot 5. Adding a call above means changing these offsets.
    auto& snapshot = answers[2 + 2 * i];
    const auto& owner = answers[3 + 2 * i];
    // A failed command left a null answer, and contains() is false on null, so a frame needs both
    // answers to be kept.
    if (snapshot.is_null() || !owner.contains("backendNodeId")) continue;
    gathered.frames.push_back({.target_id = frames[i].target_id(), .session_id = frames[i].session_id(),
                               .snapshot = std::move(snapshot), .parent = 0,
                               .owner_backend_node_id = owner["backendNodeId"].get<std::int64_t>()});
  }
  co_return gathered;
}

net::awaitable<PageState> read_page_state(const Page& page, const PageStateOptions& options) {
  std::string screenshot;
  // Both lambdas write to locals by reference, and their coroutines reach those through the lambda
  // objects. So lambdas and locals must outlive the when_all below. The empty Json they return
  // only fits the element type of the list.
  auto capture = [&]() -> net::awaitable<Json> {
    if (options.screenshot) {
      const dom::ScreenshotTiming timing{options.screenshot_timeout, options.screenshot_ask_again_after};
      screenshot = co_await dom::capture_screenshot(page.session(), timing);
    }
    co_return Json();
  };
  dom::GatheredPage gathered;
  auto gather = [&]() -> net::awaitable<Json> {
    gathered = co_await gather_page(page, options.command_timeout);
    co_return Json();
  };
  // The screenshot is taken while the DOM is read; both describe the same moment closely enough.
  std::vector<net::awaitable<Json>> calls;
  calls.push_back(gather());
  calls.push_back(capture());
  co_await when_all(std::move(calls));

  PageState state;
  state.dom = dom::serialize_page(gathered, options.serialize);
  state.url = document_text(gathered.frames[0].snapshot, "documentURL");
  state.title = document_text(gathered.frames[0].snapshot, "title");
  state.screenshot = std::move(screenshot);
  co_return state;
}

}  // namespace qm::browser_agent
