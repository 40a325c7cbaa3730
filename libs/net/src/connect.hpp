#pragma once
// Opening client connections, shared by the HTTP and WebSocket clients.

#include <chrono>
#include <memory>

#include "beast.hpp"
#include "qm/net/client.hpp"
#include "qm/net/url.hpp"

namespace qm::net {

// The verifying TLS context used by every client call (system trust store; SSL_CERT_FILE and
// SSL_CERT_DIR are honoured by OpenSSL).
asio::ssl::context& client_tls_context();

// Resolves and connects a plain TCP stream to the URL's host before the deadline.
awaitable<void> connect_tcp(beast::tcp_stream& stream, const Url& url,
                            std::chrono::steady_clock::time_point deadline, const std::string& shown_url);

// TLS handshake with SNI and host-name verification on a connected stream.
awaitable<void> handshake_tls(beast::ssl_stream<beast::tcp_stream>& stream, const Url& url,
                              std::chrono::steady_clock::time_point deadline, const std::string& shown_url);

// Turns a failed operation's error into the HttpError callers see.
[[noreturn]] void throw_http_error(const beast::error_code& error, const std::string& shown_url,
                                   std::string_view stage, std::chrono::milliseconds timeout);

}  // namespace qm::net
