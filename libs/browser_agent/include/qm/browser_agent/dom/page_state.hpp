#pragma once
// The agent's view of its current tab for one step: address, title, the compact element text
// with its index map, and a screenshot of the viewport.

#include <chrono>
#include <string>

#include "qm/browser_agent/dom/gathered_page.hpp"
#include "qm/browser_agent/dom/page_serializer.hpp"
#include "qm/net/asio.hpp"

namespace qm::browser_agent {

class Page;

struct PageStateOptions {
  dom::SerializeOptions serialize;
  bool screenshot = true;
  // Each DevTools command of the gathering is bounded by this.
  std::chrono::milliseconds command_timeout{10'000};
  // Past this limit the step goes on without a screenshot. The browser draws a background tab
  // only while a capture asks for it and can hold a capture until the next request, so one
  // unanswered after `screenshot_ask_again_after` is asked again, with doubling pauses.
  std::chrono::milliseconds screenshot_timeout{1'500};
  std::chrono::milliseconds screenshot_ask_again_after{50};
};

struct PageState {
  std::string url;
  std::string title;
  dom::SerializedPage dom;
  std::string screenshot;  // PNG, base64; empty when none was taken or it failed
};

// What the browser reports about the page: the snapshots of the page and of each
// out-of-process iframe, and the layout metrics, fetched in parallel. Throws cdp::CdpError.
[[nodiscard]] net::awaitable<dom::GatheredPage> gather_page(const Page& page,
                                                            std::chrono::milliseconds command_timeout);

// Gathers, serializes, and takes the screenshot at the same time. Throws cdp::CdpError when the
// page cannot be read; a failed screenshot only leaves it empty.
[[nodiscard]] net::awaitable<PageState> read_page_state(const Page& page, const PageStateOptions& options = {});

}  // namespace qm::browser_agent
