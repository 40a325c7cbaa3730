#pragma once
// A one-shot wake-up between two coroutines on the same loop: one waits, another raises. Raising
// before anyone waits is remembered, so the order of the two never loses a wake-up.

#include "qm/net/asio.hpp"

namespace taskling {

class WakeSignal {
 public:
  explicit WakeSignal(qm::net::asio::any_io_executor executor);

  // Wakes every waiter, now and later. Raising twice is harmless.
  void raise();
  [[nodiscard]] bool raised() const { return raised_; }
  // Returns once the signal has been raised; at once when it already was.
  qm::net::awaitable<void> wait();

 private:
  qm::net::asio::steady_timer timer_;
  bool raised_ = false;
};

}  // namespace taskling
