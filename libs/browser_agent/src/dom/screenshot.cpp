// Chromium draws a tab in the background of its window only when a capture asks for it, and it
// does not always answer: on Chromium 156, headless and under a window system alike, every
// second Page.captureScreenshot of a background tab got no answer until the next capture request
// arrived, which then answered both with the page as it was at that moment. Focus emulation,
// lifecycle states and the anti-backgrounding switches do not change it, and activating the tab
// is not ours to do: the user's tab stays in front. So a capture that has no answer after a short
// while is asked again, and the first answer wins; the others are dropped when they come.
// Requests sent too close together all wait together, so the pause before each new one doubles.
// This can go once one request answers every time (the BackgroundTabState test shows it when the
// first pause is set beyond the limit).

#include "screenshot.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include <boost/asio/redirect_error.hpp>

#include "qm/browser_agent/cdp/errors.hpp"
#include "qm/log.hpp"

namespace qm::browser_agent::dom {

namespace {

const log::Logger log{"browser_agent.dom"};

using Clock = std::chrono::steady_clock;

// The requests of one capture, shared with those still in flight when the capture has ended.
struct Requests {
  explicit Requests(net::asio::any_io_executor executor) : wake(std::move(executor), Clock::time_point::max()) {}
  std::optional<std::string> data;
  std::string refusal;  // the browser said no: asking again would not help
  net::asio::steady_timer wake;
};

}  // namespace

net::awaitable<std::string> capture_screenshot(cdp::Session session, ScreenshotTiming timing) {
  auto executor = co_await net::asio::this_coro::executor;
  auto requests = std::make_shared<Requests>(executor);
  const auto deadline = Clock::now() + timing.limit;
  const cdp::Json params{{"format", "png"}, {"optimizeForSpeed", true}};
  int asked = 0;
  auto pause = timing.ask_again_after;
  while (!requests->data && requests->refusal.empty()) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    ++asked;
    net::asio::co_spawn(executor, session.send("Page.captureScreenshot", params, left),
                        [requests](std::exception_ptr failure, cdp::Json answer) {
                          if (!failure) {
                            if (!requests->data) requests->data = answer.value("data", std::string());
                          } else {
                            try {
                              std::rethrow_exception(failure);
                            } catch (const cdp::CommandTimeout&) {
                              return;  // the capture's own limit; the loop ends by its deadline
                            } catch (const std::exception& error) {
                              if (requests->refusal.empty()) requests->refusal = error.what();
                            }
                          }
                          requests->wake.cancel();
                        });
    requests->wake.expires_at(std::min(now + pause, deadline));
    pause *= 2;
    boost::system::error_code woken;
    co_await requests->wake.async_wait(net::asio::redirect_error(net::use_awaitable, woken));
  }
  if (requests->data) co_return std::move(*requests->data);
  if (!requests->refusal.empty()) {
    log.debug("No screenshot of tab %s: %s", session.target_id(), requests->refusal);
  } else {
    log.debug("No screenshot of tab %s within %lld ms (%d requests)", session.target_id(),
              static_cast<long long>(timing.limit.count()), asked);
  }
  co_return std::string();
}

}  // namespace qm::browser_agent::dom
