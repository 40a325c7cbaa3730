/*
 * Both overloads spawn the task, pump the caller's io_context until the task's completion handler
 * stops it, then return its value or rethrow its exception.
 */
#pragma once
// Runs a coroutine to completion on a fresh single-threaded loop, as the services do.

#include <exception>
#include <optional>

#include "qm/net/asio.hpp"

namespace qm::net::testing {

template <class T>
T run(asio::io_context& context, awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(context, std::move(task), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error) result.emplace(std::move(value));
    context.stop();
  });
  // The stop from an earlier call would make run() return at once, so it is cleared first; other
  // coroutines still waiting on the context resume here too.
  context.restart();
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void run(asio::io_context& context, awaitable<void> task) {
  std::exception_ptr failure;
  asio::co_spawn(context, std::move(task), [&](std::exception_ptr error) {
    failure = error;
    context.stop();
  });
  context.restart();
  context.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qm::net::testing
