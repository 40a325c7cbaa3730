#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qm/net/asio.hpp"
#include "qm/net/http.hpp"

namespace qm::net {

struct WebSocketMessage {
  std::string data;
  bool binary = false;
};

struct CloseReason {
  std::uint16_t code = 1005;  // "no status received"
  std::string reason;
};

// One WebSocket, server or client side. Reads are done by one coroutine at a time; sends may come
// from any coroutine on the same loop and are queued in order. Copies share the same socket.
class WebSocket {
 public:
  class Impl;
  explicit WebSocket(std::shared_ptr<Impl> impl);

  // The next message, or nothing once the peer closed the socket in an orderly way (its close
  // reason is then in close_reason()). Throws on a broken connection.
  awaitable<std::optional<WebSocketMessage>> read();
  // Queues a message; returns once it is written or queued behind a write in progress.
  awaitable<void> send_text(std::string text);
  awaitable<void> send_binary(std::string data);
  // Sends a close frame; later sends are dropped. Never throws for an already closed socket.
  awaitable<void> close(std::uint16_t code = 1000, std::string reason = {});

  [[nodiscard]] bool is_open() const;
  [[nodiscard]] std::optional<CloseReason> close_reason() const;
  // Largest incoming message accepted (default 64 MiB); larger ones fail the read.
  void set_read_limit(std::size_t bytes);

 private:
  std::shared_ptr<Impl> impl_;
};

struct WebSocketConnectOptions {
  Headers headers;
  std::chrono::milliseconds timeout{10'000};  // for connecting and the handshake
};

// Connects to a ws:// or wss:// URL. Throws std::runtime_error saying what failed.
awaitable<WebSocket> connect_websocket(std::string url, WebSocketConnectOptions options = {});

}  // namespace qm::net
