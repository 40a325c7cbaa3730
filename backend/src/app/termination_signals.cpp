/*
 * Registers SIGTERM and SIGINT with an io_context and hands out each arriving signal through
 * wait().
 */
#include "app/termination_signals.hpp"

#include <boost/asio/signal_set.hpp>
#include <csignal>

namespace taskling {

namespace net = qm::net;

class TerminationSignals::Impl {
 public:
  explicit Impl(net::asio::io_context& context) : signals_(context, SIGTERM, SIGINT) {}
  net::asio::signal_set signals_;
};

TerminationSignals::TerminationSignals(net::asio::io_context& context) : impl_(std::make_unique<Impl>(context)) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
TerminationSignals::~TerminationSignals() = default;

// Asio queues a signal that arrives while nobody waits, so the next wait() returns it.
net::awaitable<int> TerminationSignals::wait() { co_return co_await impl_->signals_.async_wait(net::use_awaitable); }

}  // namespace taskling
