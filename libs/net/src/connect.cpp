/*
 * Takes a client connection through its opening stages: connect_tcp resolves and connects, then
 * handshake_tls secures the stream for https and wss. Both put the caller's absolute deadline on
 * the stream, so the stages share one time budget instead of each starting afresh. Failed
 * operations go through throw_http_error, which picks the error kind from the code and the stage
 * name.
 */
#include "connect.hpp"

#include <openssl/ssl.h>

namespace qm::net {

asio::ssl::context& client_tls_context() {
  // Built once, on first use, and then shared by reference, so the system trust store is not set
  // up anew for each connection.
  static asio::ssl::context context = [] {
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_default_verify_paths();
    tls.set_verify_mode(asio::ssl::verify_peer);
    return tls;
  }();
  return context;
}

// The stage is matched by its text: "connect" and "tls" select their own kinds, while anything
// else counts as a protocol failure and is worded into the message, as in "failed while reading
// the response".
void throw_http_error(const beast::error_code& error, const std::string& shown_url, std::string_view stage,
                      std::chrono::milliseconds timeout) {
  // Checked before the stage, so a timeout is reported as one wherever it happens.
  if (error == beast::error::timeout || error == asio::error::timed_out) {
    throw HttpError(HttpError::Kind::timeout,
                    "Request to " + shown_url + " timed out after " + std::to_string(timeout.count()) + " ms");
  }
  const std::string detail = error.message();
  if (stage == "connect") {
    throw HttpError(HttpError::Kind::connect, "Could not connect to " + shown_url + ": " + detail);
  }
  if (stage == "tls") {
    throw HttpError(HttpError::Kind::tls, "TLS handshake with " + shown_url + " failed: " + detail);
  }
  throw HttpError(HttpError::Kind::protocol, "Request to " + shown_url + " failed while " + std::string(stage) +
                                                 ": " + detail);
}

awaitable<void> connect_tcp(beast::tcp_stream& stream, const Url& url,
                            std::chrono::steady_clock::time_point deadline, const std::string& shown_url) {
  // Time left on entry, used only for the error text; the stream itself gets the deadline.
  const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  tcp::resolver resolver(co_await asio::this_coro::executor);
  beast::error_code error;
  const auto endpoints =
      co_await resolver.async_resolve(url.host, std::to_string(url.port), asio::redirect_error(use_awaitable, error));
  if (error) throw_http_error(error, shown_url, "connect", timeout);
  stream.expires_at(deadline);
  co_await stream.async_connect(endpoints, asio::redirect_error(use_awaitable, error));
  if (error) throw_http_error(error, shown_url, "connect", timeout);
  // Turns off Nagle's algorithm, so small writes are not held back to be merged.
  stream.socket().set_option(tcp::no_delay(true));
}

awaitable<void> handshake_tls(beast::ssl_stream<beast::tcp_stream>& stream, const Url& url,
                              std::chrono::steady_clock::time_point deadline, const std::string& shown_url) {
  const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The server name travels in the first handshake message, so it must be set before
  // async_handshake.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
    throw HttpError(HttpError::Kind::tls, "Could not set the TLS server name for " + shown_url);
  }
  // Verifying the peer's chain alone would accept a valid certificate issued for another host;
  // this callback also ties it to the URL's host.
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
  beast::get_lowest_layer(stream).expires_at(deadline);
  beast::error_code error;
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(use_awaitable, error));
  if (error) throw_http_error(error, shown_url, "tls", timeout);
}

}  // namespace qm::net
