/*
 * Suspends the calling coroutine on a timer of its own executor, without blocking the thread.
 */
#include "qm/net/asio.hpp"

namespace qm::net {

awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(use_awaitable);
}

}  // namespace qm::net
