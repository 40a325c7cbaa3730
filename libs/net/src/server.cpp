/*
 * Runs an HTTP server with WebSocket upgrades as coroutines on one asio context. The accept loop
 * spawns a serving coroutine per connection, which reads a request, hands it to the Application,
 * writes the answer and repeats while the connection is kept alive, or passes the stream on to a
 * WebSocket handler after a 101 answer. listen() has to come before start(), because it opens the
 * acceptor the loop waits on. Coroutines share ownership of the Impl, while the Impl keeps plain
 * pointers to live connections so that stop() can cut them. No lock guards that state, so it must
 * be used from one thread at a time.
 */
#include "qm/net/server.hpp"

#include <set>
#include <system_error>

#include "beast.hpp"
#include "qm/log.hpp"
#include "websocket_impl.hpp"

namespace qm::net {
namespace {

const qm::log::Logger log{"net.server"};

// Moves the body out of the message; the headers stay for a possible WebSocket handshake.
Request to_request(http::request<http::string_body>& message, const std::string& remote) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const auto question = request.target.find('?');
  // With no '?' the count is npos and the whole target becomes the path; "/a?x=1" gives the path
  // "/a" and the query "x=1".
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  for (const auto& field : message) {
    request.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  request.websocket_upgrade = websocket::is_upgrade(message);
  request.body = std::move(message.body());
  request.remote_address = remote;
  return request;
}

http::response<http::string_body> to_message(Response&& response, unsigned version, bool keep_alive,
                                              bool head_request) {
  http::response<http::string_body> message;
  message.result(static_cast<unsigned>(response.status));
  message.version(version);
  for (auto& [name, value] : response.headers.fields()) message.insert(name, value);
  message.body() = std::move(response.body);
  message.keep_alive(keep_alive);
  // Content-Length is computed from the body, so this follows the assignment above. For HEAD the
  // body is dropped only afterwards, which leaves the length a GET would have reported.
  message.prepare_payload();
  if (head_request) message.body().clear();
  return message;
}

// Builds the answers the server gives by itself, with the application's headers for them replacing
// any of the same name. The detail goes into the JSON unescaped, so it must hold no quotes,
// backslashes or control characters.
Response server_answer(const Application& application, int status, std::string_view detail) {
  Response response = Response::json(status, "{\"detail\":\"" + std::string(detail) + "\"}");
  for (const auto& [name, value] : application.server_answer_headers().fields()) response.headers.set(name, value);
  return response;
}

}  // namespace

// Held by shared pointer because the accept and serve coroutines can outlast the Server that
// created it.
class Server::Impl : public std::enable_shared_from_this<Server::Impl> {
 public:
  Impl(asio::io_context& context, ServerOptions options, std::shared_ptr<const Application> application)
      : context_(context), options_(std::move(options)), application_(std::move(application)), acceptor_(context) {}

  void listen() {
    // The host must be a numeric IPv4 or IPv6 address: make_address resolves no names and throws
    // on other text.
    const auto address = asio::ip::make_address(options_.host);
    const tcp::endpoint endpoint(address, options_.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    beast::error_code error;
    acceptor_.bind(endpoint, error);
    if (error) {
      acceptor_.close();
      throw std::system_error(error, "Could not bind " + options_.host + ":" + std::to_string(options_.port));
    }
    acceptor_.listen(asio::socket_base::max_listen_connections);
    // With port 0 in the options the system picks a free port, so the real number is read back
    // from the socket.
    port_ = acceptor_.local_endpoint().port();
  }

  std::uint16_t port() const { return port_; }

  void start() {
    asio::co_spawn(context_, accept_loop(shared_from_this()), asio::detached);
  }

  void stop() {
    // Set first, because closing the sockets wakes the waiting coroutines and they test this flag
    // to end quietly.
    stopped_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    // Closing makes pending operations complete later, through the context, so no coroutine erases
    // its entry while these loops walk the sets.
    for (auto* stream : streams_) {
      stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
      stream->close();
    }
    for (auto* socket : websockets_) socket->abort();
  }

 private:
  static awaitable<void> accept_loop(std::shared_ptr<Impl> self) {
    while (!self->stopped_) {
      beast::error_code error;
      tcp::socket socket = co_await self->acceptor_.async_accept(asio::redirect_error(use_awaitable, error));
      if (error) {
        // A closed acceptor ends the loop. Other failures are logged and accepting goes on.
        if (self->stopped_ || error == asio::error::operation_aborted) co_return;
        log.warning("Accepting a connection failed: %s", error.message());
        continue;
      }
      // The connection runs detached, so a slow one does not hold up accepting. Exceptions that
      // escape serve() arrive in this completion handler.
      asio::co_spawn(self->context_, serve(self, std::move(socket)), [](const std::exception_ptr& failure) {
        if (!failure) return;
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          log.error("Connection ended with an error: %s", e.what());
        }
      });
    }
  }

  static awaitable<void> serve(std::shared_ptr<Impl> self, tcp::socket socket) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto remote = socket.remote_endpoint(ignored);
    const std::string remote_text = remote.address().to_string() + ":" + std::to_string(remote.port());
    auto stream = std::make_unique<beast::tcp_stream>(std::move(socket));
    self->streams_.insert(stream.get());
    struct Untrack {
      Impl& impl;
      // Refers to the local pointer below, so setting that to null disarms the guard once the
      // stream has been handed to a WebSocket.
      beast::tcp_stream*& stream;
      ~Untrack() {
        if (stream != nullptr) impl.streams_.erase(stream);
      }
    };
    beast::tcp_stream* tracked = stream.get();
    // Declared after the stream and therefore destroyed before it, so the pointer leaves the set
    // before the stream is freed.
    Untrack untrack{*self, tracked};

    // Kept across requests, because a read may already take in the start of the next one. A parser
    // handles a single message, so that is made anew each time.
    beast::flat_buffer buffer;
    while (!self->stopped_) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(self->options_.header_limit));
      parser.body_limit(self->options_.body_limit);
      stream->expires_after(self->options_.read_timeout);
      beast::error_code error;
      co_await http::async_read(*stream, buffer, parser, asio::redirect_error(use_awaitable, error));
      if (error) {
        // The peer is gone or was idle too long, or the server is stopping, so the connection ends
        // without an answer.
        if (error == http::error::end_of_stream || error == beast::error::timeout ||
            error == asio::error::operation_aborted || error == asio::error::connection_reset ||
            error == asio::error::eof || self->stopped_) {
          co_return;
        }
        int status = 400;
        std::string detail = "Malformed HTTP request";
        if (error == http::error::header_limit) {
          status = 431;
          detail = "Request headers are too large";
        } else if (error == http::error::body_limit) {
          status = 413;
          detail = "Request body is too large";
        }
        // After a failed parse the start of the next request is unknown, so the answer goes out as
        // HTTP/1.1 (11) without keep-alive and the connection is closed.
        auto message = to_message(server_answer(*self->application_, status, detail), 11, false, false);
        stream->expires_after(std::chrono::seconds(5));
        co_await http::async_write(*stream, message, asio::redirect_error(use_awaitable, error));
        stream->socket().shutdown(tcp::socket::shutdown_both, error);
        co_return;
      }

      // These are taken before release() moves the message out of the parser.
      const unsigned version = parser.get().version();
      const bool keep_alive = parser.get().keep_alive();
      const bool head_request = parser.get().method() == http::verb::head;
      auto received = parser.release();
      Request request = to_request(received, remote_text);
      Response response;
      try {
        // The handler's running time does not count against the read timeout; the write below sets
        // a new deadline.
        stream->expires_never();
        response = co_await self->application_->handle(request);
      } catch (const std::exception& e) {
        log.error("Request %s %s failed: %s", request.method, request.path, e.what());
        response = server_answer(*self->application_, 500, "Internal Server Error");
      }

      // An upgrade request answered with another status falls through and is sent as ordinary
      // HTTP. The 101 is not written here, since the WebSocket handshake sends it.
      if (request.websocket_upgrade && response.status == 101) {
        const WebSocketHandler* handler = self->application_->router().websocket_route(request.path);
        if (handler == nullptr) co_return;
        // The stream is about to be moved from, so it leaves the set and the guard is disarmed
        // first.
        self->streams_.erase(stream.get());
        tracked = nullptr;
        co_await accept_websocket(self, std::move(stream), std::move(received), response, *handler, request);
        co_return;
      }

      auto message = to_message(std::move(response), version, keep_alive, head_request);
      stream->expires_after(self->options_.read_timeout);
      co_await http::async_write(*stream, message, asio::redirect_error(use_awaitable, error));
      if (error || !message.keep_alive()) {
        stream->socket().shutdown(tcp::socket::shutdown_both, error);
        co_return;
      }
    }
  }

  static awaitable<void> accept_websocket(std::shared_ptr<Impl> self, std::unique_ptr<beast::tcp_stream> stream,
                                          http::request<http::string_body> upgrade, const Response& accepted,
                                          const WebSocketHandler& handler, const Request& request) {
    auto ws = std::make_unique<WebSocket::Impl::Plain>(std::move(*stream));
    // Beast calls this while it builds the 101 answer, which is how the application's headers get
    // into it. The capture holds its own copy of them.
    ws->set_option(websocket::stream_base::decorator([headers = accepted.headers](websocket::response_type& out) {
      for (const auto& [name, value] : headers.fields()) out.set(name, value);
    }));
    beast::get_lowest_layer(*ws).expires_after(self->options_.read_timeout);
    beast::error_code error;
    // The upgrade request was already read off the socket, so it is passed in rather than read
    // again.
    co_await ws->async_accept(upgrade, asio::redirect_error(use_awaitable, error));
    if (error) co_return;
    auto impl = std::make_shared<WebSocket::Impl>(std::move(ws));
    impl->configure_established(beast::role_type::server, self->options_.websocket_message_limit);
    self->websockets_.insert(impl.get());
    struct Untrack {
      Impl& server;
      WebSocket::Impl* socket;
      ~Untrack() { server.websockets_.erase(socket); }
    } untrack{*self, impl.get()};
    // During the handshake the connection is in neither set, so a stop() in that time could not
    // reach it; the flag catches this case.
    if (self->stopped_) co_return;
    // The request and handler are references that stay valid because serve() awaits this coroutine
    // to its end.
    co_await handler(request, WebSocket(impl));
  }

  asio::io_context& context_;
  ServerOptions options_;
  std::shared_ptr<const Application> application_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
  // Neither set owns its entries; the coroutine serving a connection does, and its guard removes
  // the entry.
  std::set<beast::tcp_stream*> streams_;
  std::set<WebSocket::Impl*> websockets_;
};

Server::Server(asio::io_context& context, ServerOptions options, std::shared_ptr<const Application> application)
    : impl_(std::make_shared<Impl>(context, std::move(options), std::move(application))) {}

// Coroutines still holding the Impl finish after this, when the context next runs them, so the
// context has to outlive them.
Server::~Server() { impl_->stop(); }

void Server::listen() { impl_->listen(); }
std::uint16_t Server::port() const { return impl_->port(); }
void Server::start() { impl_->start(); }
void Server::stop() { impl_->stop(); }

}  // namespace qm::net
