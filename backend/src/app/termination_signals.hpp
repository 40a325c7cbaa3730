#pragma once
// SIGTERM and SIGINT as an awaitable on the loop. Asio's signal_set stays inside the .cpp so
// that its headers are compiled in one place.

#include <memory>

#include "qm/net/asio.hpp"

namespace taskling {

class TerminationSignals {
 public:
  // From here on the two signals are taken by the loop instead of ending the process.
  explicit TerminationSignals(qm::net::asio::io_context& context);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // The number of the next signal.
  [[nodiscard]] qm::net::awaitable<int> wait();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace taskling
