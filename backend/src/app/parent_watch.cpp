#include "app/parent_watch.hpp"

#include <signal.h>
#include <unistd.h>

#include <exception>

#include "qm/log.hpp"

namespace taskling {
namespace {
namespace net = qm::net;
const qm::log::Logger log{"app.main"};
}  // namespace

ParentWatch::ParentWatch(net::asio::io_context& context, pid_t parent, std::chrono::steady_clock::duration interval)
    : parent_(parent), interval_(interval), tick_(context), ended_(context) {}

void ParentWatch::start() {
  running_ = true;
  net::asio::co_spawn(tick_.get_executor(), watch(), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
}

net::awaitable<void> ParentWatch::watch() {
  log.info("Parent PID watchdog started (watching pid=%d)", parent_);
  while (!stopping_) {
    tick_.expires_after(interval_);
    try {
      co_await tick_.async_wait(net::use_awaitable);
    } catch (const std::exception&) {
      // Cancelled by stop(); the loop condition ends the watch.
      continue;
    }
    // Any failure, "no such process" or "not permitted" alike, means the parent is no longer ours.
    if (::kill(parent_, 0) != 0) {
      log.warning("Parent process %d is gone — shutting down", parent_);
      ::kill(::getpid(), SIGTERM);
      break;
    }
  }
  running_ = false;
  ended_.cancel();
}

net::awaitable<void> ParentWatch::stop() {
  stopping_ = true;
  tick_.cancel();
  while (running_) {
    ended_.expires_at(net::asio::steady_timer::time_point::max());
    try {
      co_await ended_.async_wait(net::use_awaitable);
    } catch (const std::exception&) {
      // The watch has ended (its end cancels this wait).
    }
  }
}

}  // namespace taskling
