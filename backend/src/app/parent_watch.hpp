#pragma once
// Keeps the backend from outliving the desktop application that started it: every interval the
// parent is tested with signal 0; once it is gone the backend sends itself SIGTERM, which runs
// the ordinary shutdown.

#include <sys/types.h>

#include <chrono>

#include "qm/net/asio.hpp"

namespace taskling {

class ParentWatch {
 public:
  ParentWatch(qm::net::asio::io_context& context, pid_t parent,
              std::chrono::steady_clock::duration interval = std::chrono::seconds(3));
  ParentWatch(const ParentWatch&) = delete;
  ParentWatch& operator=(const ParentWatch&) = delete;

  // Starts the watch on the loop; the first test comes one interval later.
  void start();
  // Cancels the watch and returns once it has ended.
  qm::net::awaitable<void> stop();

 private:
  qm::net::awaitable<void> watch();

  pid_t parent_;
  std::chrono::steady_clock::duration interval_;
  qm::net::asio::steady_timer tick_;
  qm::net::asio::steady_timer ended_;  // cancelled when the watch ends; stop() waits on it
  bool running_ = false;
  bool stopping_ = false;
};

}  // namespace taskling
