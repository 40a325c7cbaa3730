#pragma once
// Runs several coroutines of one loop at the same time and waits for all of them: the DevTools
// commands that gather a page state are independent, and sending them together costs one round
// trip instead of several.

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/redirect_error.hpp>

#include "qm/net/asio.hpp"

namespace qm::browser_agent {

// Results in the order of the tasks. When any task fails, the first failure is rethrown once all
// have ended (none is left running behind the caller's back).
template <class T>
net::awaitable<std::vector<T>> when_all(std::vector<net::awaitable<T>> tasks) {
  struct State {
    explicit State(net::asio::any_io_executor executor, std::size_t count)
        : results(count), left(count), done(executor, std::chrono::steady_clock::time_point::max()) {}
    std::vector<std::optional<T>> results;
    std::exception_ptr failure;
    std::size_t left;
    net::asio::steady_timer done;
  };
  auto executor = co_await net::asio::this_coro::executor;
  auto state = std::make_shared<State>(executor, tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    net::asio::co_spawn(executor, std::move(tasks[i]), [state, i](std::exception_ptr failure, T value) {
      if (failure) {
        if (!state->failure) state->failure = failure;
      } else {
        state->results[i].emplace(std::move(value));
      }
      if (--state->left == 0) state->done.cancel();
    });
  }
  if (state->left > 0) {
    boost::system::error_code ignored;
    co_await state->done.async_wait(net::asio::redirect_error(net::use_awaitable, ignored));
  }
  if (state->failure) std::rethrow_exception(state->failure);
  std::vector<T> results;
  results.reserve(state->results.size());
  for (auto& result : state->results) results.push_back(std::move(*result));
  co_return results;
}

}  // namespace qm::browser_agent
