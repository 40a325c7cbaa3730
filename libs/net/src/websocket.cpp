/*
 * Reads, writes and closes an established WebSocket, whether plain or over TLS. Reads go straight
 * to the stream, while messages and the close frame pass through one queue that a single active
 * writer empties in order. Flags shared by these paths record whether the connection is still
 * usable and whether closing has begun, and later sends are dropped silently once either says so.
 * The public WebSocket methods forward to the shared Impl.
 */
#include "qm/net/websocket.hpp"

#include <system_error>

#include "websocket_impl.hpp"

namespace qm::net {

WebSocket::Impl::Impl(std::unique_ptr<Plain> stream) : stream_(std::move(stream)) {}
WebSocket::Impl::Impl(std::unique_ptr<Secure> stream) : stream_(std::move(stream)) {}

void WebSocket::Impl::configure_established(beast::role_type role, std::size_t read_limit) {
  visit([&](auto& ws) {
    // The deadline set for the handshake would otherwise end a healthy connection; from here on
    // Beast's own WebSocket timeouts apply.
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(role));
    ws.read_message_max(read_limit);
  });
}

void WebSocket::Impl::set_read_limit(std::size_t bytes) {
  visit([&](auto& ws) { ws.read_message_max(bytes); });
}

void WebSocket::Impl::note_remote_close() {
  open_ = false;
  visit([&](auto& ws) {
    const auto& reason = ws.reason();
    close_reason_ = CloseReason{static_cast<std::uint16_t>(reason.code), std::string(reason.reason.c_str())};
  });
}

awaitable<std::optional<WebSocketMessage>> WebSocket::Impl::read() {
  // The buffer belongs to the Impl, so only one read may be in progress at a time.
  buffer_.clear();
  beast::error_code error;
  std::size_t bytes = 0;
  bool text = true;
  // The lambda is a coroutine that reaches its captures through the closure, so it has to be
  // awaited within this same expression.
  co_await visit([&](auto& ws) -> awaitable<void> {
    bytes = co_await ws.async_read(buffer_, asio::redirect_error(use_awaitable, error));
    text = ws.got_text();
  });
  // A close by handshake is a normal end and gives an empty result; other failures throw.
  if (error == websocket::error::closed) {
    note_remote_close();
    co_return std::nullopt;
  }
  if (error) {
    open_ = false;
    throw std::system_error(error, "WebSocket read failed");
  }
  WebSocketMessage message{beast::buffers_to_string(buffer_.data()), !text};
  (void)bytes;
  co_return message;
}

awaitable<void> WebSocket::Impl::send(std::string data, bool binary) {
  if (!open_ || close_sent_) co_return;
  outgoing_.push_back({binary ? Outgoing::Kind::binary : Outgoing::Kind::text, std::move(data)});
  co_await drain();
}

awaitable<void> WebSocket::Impl::close(std::uint16_t code, std::string reason) {
  if (!open_ || close_sent_) co_return;
  outgoing_.push_back({Outgoing::Kind::close, std::move(reason), code});
  co_await drain();
}

// Beast allows one write at a time; the first sender writes everything queued meanwhile, in order.
awaitable<void> WebSocket::Impl::drain() {
  // A later sender returns here with its message only queued, so a finished send() does not prove
  // that the data was written. A write error reaches the active writer's caller.
  if (writing_) co_return;
  writing_ = true;
  try {
    while (!outgoing_.empty() && open_ && !close_sent_) {
      // Moved into this frame because the write below only refers to the bytes and needs them
      // until it completes.
      Outgoing item = std::move(outgoing_.front());
      outgoing_.pop_front();
      co_await visit([&](auto& ws) -> awaitable<void> {
        if (item.kind == Outgoing::Kind::close) {
          // Set before waiting, so nothing more is queued during the close handshake and the loop
          // ends after it.
          close_sent_ = true;
          beast::error_code ignored;
          websocket::close_reason reason(item.code);
          reason.reason = item.data;
          co_await ws.async_close(reason, asio::redirect_error(use_awaitable, ignored));
          open_ = false;
        } else {
          ws.text(item.kind == Outgoing::Kind::text);
          co_await ws.async_write(asio::buffer(item.data), use_awaitable);
        }
      });
    }
  } catch (...) {
    writing_ = false;
    outgoing_.clear();
    open_ = false;
    throw;
  }
  // Messages queued behind a close frame are discarded.
  outgoing_.clear();
  writing_ = false;
}

void WebSocket::Impl::abort() {
  open_ = false;
  visit([](auto& ws) {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).close();
  });
}

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// These coroutines use the Impl without owning it, so an owner must stay alive until they finish.
awaitable<std::optional<WebSocketMessage>> WebSocket::read() { return impl_->read(); }
awaitable<void> WebSocket::send_text(std::string text) { return impl_->send(std::move(text), false); }
awaitable<void> WebSocket::send_binary(std::string data) { return impl_->send(std::move(data), true); }
awaitable<void> WebSocket::close(std::uint16_t code, std::string reason) {
  return impl_->close(code, std::move(reason));
}
bool WebSocket::is_open() const { return impl_->is_open(); }
std::optional<CloseReason> WebSocket::close_reason() const { return impl_->close_reason(); }
void WebSocket::set_read_limit(std::size_t bytes) { impl_->set_read_limit(bytes); }

}  // namespace qm::net
