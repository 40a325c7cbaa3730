#include "app/services/wake_signal.hpp"

#include <boost/asio/redirect_error.hpp>

namespace taskling {

namespace net = qm::net;

WakeSignal::WakeSignal(net::asio::any_io_executor executor) : timer_(std::move(executor)) {
  timer_.expires_at(net::asio::steady_timer::time_point::max());
}

void WakeSignal::raise() {
  raised_ = true;
  timer_.cancel();
}

net::awaitable<void> WakeSignal::wait() {
  // The timer never expires by itself: raise() cancels it, which ends the wait.
  while (!raised_) {
    boost::system::error_code ignored;
    co_await timer_.async_wait(net::asio::redirect_error(net::use_awaitable, ignored));
  }
}

}  // namespace taskling
