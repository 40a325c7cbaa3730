/*
 * Declares the shared state behind a WebSocket, which hides from its users whether the stream is
 * plain or TLS. Operations reach the stream through one visiting helper, and outgoing frames wait
 * in a queue for the single active writer.
 */
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <variant>

#include "beast.hpp"
#include "qm/net/websocket.hpp"

namespace qm::net {

class WebSocket::Impl {
 public:
  using Plain = websocket::stream<beast::tcp_stream>;
  using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  explicit Impl(std::unique_ptr<Plain> stream);
  explicit Impl(std::unique_ptr<Secure> stream);

  awaitable<std::optional<WebSocketMessage>> read();
  awaitable<void> send(std::string data, bool binary);
  awaitable<void> close(std::uint16_t code, std::string reason);
  // Drops the connection without a close handshake (server shutdown).
  void abort();

  [[nodiscard]] bool is_open() const { return open_; }
  [[nodiscard]] std::optional<CloseReason> close_reason() const { return close_reason_; }
  void set_read_limit(std::size_t bytes);

  // Applies timeouts and limits after the handshake.
  void configure_established(beast::role_type role, std::size_t read_limit);

 private:
  struct Outgoing {
    enum class Kind { text, binary, close } kind;
    std::string data;
    // Used for close frames only; 1000 is the protocol's normal closure.
    std::uint16_t code = 1000;
  };
  // Calls f with the stream itself rather than its pointer. f is compiled for both stream types
  // and must return the same type for each, such as awaitable<void>.
  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit([&](auto& stream) -> decltype(auto) { return f(*stream); }, stream_);
  }
  awaitable<void> drain();
  void note_remote_close();

  std::variant<std::unique_ptr<Plain>, std::unique_ptr<Secure>> stream_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> outgoing_;
  // True while one drain() call is writing, which keeps a second write from starting.
  bool writing_ = false;
  bool open_ = true;
  bool close_sent_ = false;
  std::optional<CloseReason> close_reason_;
};

}  // namespace qm::net
