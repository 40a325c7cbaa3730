/*
 * Opens a client WebSocket connection and returns it ready for messages. The URL is parsed and
 * checked first, then come the TCP connection, TLS for wss, and the WebSocket handshake. The plain
 * and secure branches differ in stream type and in the TLS step; both end by wrapping the stream
 * and replacing the handshake deadline with the settings for an open connection.
 */
#include <stdexcept>

#include "connect.hpp"
#include "websocket_impl.hpp"

namespace qm::net {
namespace {

void add_headers(auto& ws, const Headers& headers) {
  // The headers are copied into the decorator, which Beast calls when it builds the handshake
  // request. The user agent is set first so the caller's headers can replace it.
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    request.set(http::field::user_agent, "quillomark");
    for (const auto& [name, value] : headers.fields()) request.set(name, value);
  }));
}

// 64 MiB, or 67,108,864 bytes per message; set_read_limit() can change it later.
constexpr std::size_t default_read_limit = 64 * 1024 * 1024;

}  // namespace

awaitable<WebSocket> connect_websocket(std::string url_text, WebSocketConnectOptions options) {
  Url url;
  try {
    url = parse_url(url_text);
  } catch (const std::invalid_argument& error) {
    throw HttpError(HttpError::Kind::invalid_url, error.what());
  }
  if (url.scheme != "ws" && url.scheme != "wss") {
    throw HttpError(HttpError::Kind::invalid_url, "Invalid URL '" + url_text + "': expected ws or wss");
  }
  // One fixed point in time covers all steps: with a 10-second timeout, 4 seconds spent connecting
  // leave 6 for the rest.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  const auto executor = co_await asio::this_coro::executor;
  beast::error_code error;

  if (!url.secure()) {
    auto ws = std::make_unique<WebSocket::Impl::Plain>(executor);
    co_await connect_tcp(beast::get_lowest_layer(*ws), url, deadline, url_text);
    add_headers(*ws, options.headers);
    beast::get_lowest_layer(*ws).expires_at(deadline);
    co_await ws->async_handshake(url.authority(), url.target, asio::redirect_error(use_awaitable, error));
    if (error) throw_http_error(error, url_text, "the WebSocket handshake", options.timeout);
    auto impl = std::make_shared<WebSocket::Impl>(std::move(ws));
    impl->configure_established(beast::role_type::client, default_read_limit);
    co_return WebSocket(std::move(impl));
  }

  auto ws = std::make_unique<WebSocket::Impl::Secure>(executor, client_tls_context());
  co_await connect_tcp(beast::get_lowest_layer(*ws), url, deadline, url_text);
  // TLS must be up before the WebSocket handshake, which already travels through it.
  co_await handshake_tls(ws->next_layer(), url, deadline, url_text);
  add_headers(*ws, options.headers);
  beast::get_lowest_layer(*ws).expires_at(deadline);
  co_await ws->async_handshake(url.authority(), url.target, asio::redirect_error(use_awaitable, error));
  if (error) throw_http_error(error, url_text, "the WebSocket handshake", options.timeout);
  auto impl = std::make_shared<WebSocket::Impl>(std::move(ws));
  impl->configure_established(beast::role_type::client, default_read_limit);
  co_return WebSocket(std::move(impl));
}

}  // namespace qm::net
