#pragma once
// SIGTERM and SIGINT as an awaitable on the loop. Asio's signal_set stays inside the .cpp so
// that its headers are compiled in one place.

#include <memory>

#include "qm/net/asio.hpp"

namespace localbase {

class TerminationSignals {
 public:
  explicit TerminationSignals(qm::net::asio::io_context& context);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // The number of the next signal.
  [[nodiscard]] qm::net::awaitable<int> wait();
  void cancel();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace localbase
