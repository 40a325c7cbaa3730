/*
 * Turns SIGTERM and SIGINT into the result of a coroutine, using one signal set bound to the given
 * loop.
 */
#include "termination_signals.hpp"

#include <boost/asio/signal_set.hpp>
#include <csignal>

namespace localbase {

class TerminationSignals::Impl {
 public:
  explicit Impl(qm::net::asio::io_context& context) : signals(context, SIGTERM, SIGINT) {}
  qm::net::asio::signal_set signals;
};

TerminationSignals::TerminationSignals(qm::net::asio::io_context& context) : impl_(std::make_unique<Impl>(context)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
TerminationSignals::~TerminationSignals() = default;

qm::net::awaitable<int> TerminationSignals::wait() {
  co_return co_await impl_->signals.async_wait(qm::net::use_awaitable);
}

// A pending wait() then ends with an operation_aborted exception.
void TerminationSignals::cancel() { impl_->signals.cancel(); }

}  // namespace localbase
