#pragma once
// An HTTP/1.1 server on one io_context: a coroutine per connection with keep-alive, limits on
// header and body size, a middleware pipeline around an exact-path router, WebSocket upgrade
// handed to a route, and a graceful stop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qm/net/asio.hpp"
#include "qm/net/http.hpp"
#include "qm/net/websocket.hpp"

namespace qm::net {

using Handler = std::function<awaitable<Response>(Request&)>;
// A layer receives the request and the rest of the pipeline; it may answer itself or await
// next(request) and look at (or change) the answer on its way back.
using Next = std::function<awaitable<Response>(Request&)>;
using Middleware = std::function<awaitable<Response>(Request&, const Next&)>;
// Takes over an accepted WebSocket; the upgrade request is passed along for its query and headers.
using WebSocketHandler = std::function<awaitable<void>(const Request&, WebSocket)>;

// Exact-path routes. A path served for another method answers 405; an unknown path 404.
class Router {
 public:
  void add(std::string method, std::string path, Handler handler);
  void add_websocket(std::string path, WebSocketHandler handler);

  // Answers a request (not an upgrade). Pure: used by the server and directly by tests.
  [[nodiscard]] awaitable<Response> dispatch(Request& request) const;
  [[nodiscard]] const WebSocketHandler* websocket_route(std::string_view path) const;
  [[nodiscard]] bool has_path(std::string_view path) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };
  std::vector<Route> routes_;
  std::vector<std::pair<std::string, WebSocketHandler>> websocket_routes_;
};

// The application the server runs: middleware from the outside in, then the router. For an
// upgrade request the innermost step answers 101 when a WebSocket route exists for the path (the
// layers see that answer on its way back); the server then completes the handshake.
class Application {
 public:
  void use(Middleware layer);
  // Headers of the answers the server writes itself, below every layer: to a request it cannot
  // read (malformed, headers or body over the limits) and for a failure no layer caught. No layer
  // sees those answers, yet a page must be able to read them as it reads the routes' answers.
  void set_server_answer_headers(Headers headers) { server_answer_headers_ = std::move(headers); }
  [[nodiscard]] const Headers& server_answer_headers() const { return server_answer_headers_; }
  Router& router() { return router_; }
  [[nodiscard]] const Router& router() const { return router_; }

  [[nodiscard]] awaitable<Response> handle(Request& request) const;

 private:
  std::vector<Middleware> layers_;
  Router router_;
  Headers server_answer_headers_;
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0 picks a free port
  std::size_t header_limit = 16 * 1024;
  std::size_t body_limit = 16 * 1024 * 1024;
  std::size_t websocket_message_limit = 64 * 1024 * 1024;
  std::chrono::seconds read_timeout{30};  // a request must arrive whole within this
  std::chrono::seconds idle_timeout{75};  // keep-alive connections with no request are closed
};

class Server {
 public:
  Server(asio::io_context& context, ServerOptions options, std::shared_ptr<const Application> application);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens. Throws std::system_error naming the address when it cannot.
  void listen();
  [[nodiscard]] std::uint16_t port() const;
  // Starts the accept loop on the context; returns at once.
  void start();
  // Stops accepting and closes every open connection and WebSocket. Safe to call twice.
  void stop();

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qm::net
