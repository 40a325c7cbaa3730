#pragma once
// The viewport screenshot of a tab that may be in the background.

#include <chrono>
#include <string>

#include "qm/browser_agent/cdp/session.hpp"

namespace qm::browser_agent::dom {

struct ScreenshotTiming {
  // The whole capture; past it the caller goes on without a screenshot.
  std::chrono::milliseconds limit;
  // A capture still unanswered after this is asked for again, then after twice as long, and so
  // on (see screenshot.cpp).
  std::chrono::milliseconds ask_again_after;
};

// PNG, base64; empty when the browser gave none within the limit or refused (logged at debug
// level: a missing screenshot never fails a step).
[[nodiscard]] net::awaitable<std::string> capture_screenshot(cdp::Session session, ScreenshotTiming timing);

}  // namespace qm::browser_agent::dom
