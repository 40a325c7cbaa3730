#pragma once
// The light part of Asio that callers of libs/net need: io_context, awaitable coroutines, timers.
// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>; GCC 12 needs it first.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qm::net {

namespace asio = boost::asio;
template <class T = void>
using awaitable = asio::awaitable<T>;
using asio::use_awaitable;

// Waits for a duration on the current coroutine's executor.
awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace qm::net
