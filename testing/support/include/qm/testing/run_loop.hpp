#pragma once
// Runs a coroutine to completion on a single-threaded loop, as the services run. Header-only;
// the including target links qm_net.

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "qm/net/asio.hpp"

namespace qm::testing {

inline void run_loop(net::asio::io_context& context, net::awaitable<void> task) {
  std::exception_ptr failure;
  net::asio::co_spawn(context, std::move(task), [&](std::exception_ptr error) {
    failure = error;
    context.stop();
  });
  context.restart();
  context.run();
  if (failure) std::rethrow_exception(failure);
}

namespace detail {
template <class T>
net::awaitable<void> store_result(net::awaitable<T> task, std::optional<T>& result) {
  result.emplace(co_await std::move(task));
}
}  // namespace detail

// The result need not be default-constructible.
template <class T>
T run_loop(net::asio::io_context& context, net::awaitable<T> task) {
  std::optional<T> result;
  run_loop(context, detail::store_result(std::move(task), result));
  return std::move(*result);
}

// Waits on the loop until the condition holds; false when it still does not after `limit`. The
// limit only keeps a broken test from hanging.
inline net::awaitable<bool> wait_until(std::function<bool()> condition,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) co_return false;
    co_await net::sleep_for(std::chrono::milliseconds(20));
  }
  co_return true;
}

}  // namespace qm::testing
