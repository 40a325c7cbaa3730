#pragma once
// Waits on the event loop until a socket that someone else owns (here: libpq's connection to
// PostgreSQL) has something to read. The one place of localbase that touches Asio's descriptor
// support, so its heavy headers stay in one source file.

#include <memory>

#include "qm/net/asio.hpp"

namespace localbase::realtime {

class SocketWatch {
 public:
  // Does not take ownership: the descriptor stays open when the watch goes.
  SocketWatch(qm::net::asio::any_io_executor executor, int descriptor);
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // Resumes when the socket is readable (or closed). Throws std::system_error on failure or when
  // cancel() was called.
  qm::net::awaitable<void> readable();
  void cancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace localbase::realtime
