/*
 * Lets a coroutine wait for a borrowed descriptor to become readable, without reading from it or
 * closing it.
 */
#include "realtime/socket_watch.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

namespace localbase::realtime {

struct SocketWatch::Impl {
  Impl(qm::net::asio::any_io_executor executor, int descriptor) : stream(executor, descriptor) {}
  qm::net::asio::posix::stream_descriptor stream;
};

SocketWatch::SocketWatch(qm::net::asio::any_io_executor executor, int descriptor)
    : impl_(std::make_unique<Impl>(executor, descriptor)) {}

// Asio's stream closes its descriptor when destroyed, so without the release the owner would lose
// its connection.
SocketWatch::~SocketWatch() {
  // The descriptor belongs to its library; only forget it.
  impl_->stream.release();
}

qm::net::awaitable<void> SocketWatch::readable() {
  co_await impl_->stream.async_wait(qm::net::asio::posix::stream_descriptor::wait_read, qm::net::use_awaitable);
}

void SocketWatch::cancel() { impl_->stream.cancel(); }

}  // namespace localbase::realtime
