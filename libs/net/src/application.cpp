/*
 * Routes a request through the middleware to a handler, or to an error answer made here.
 * Application::handle runs the layers in the order they were added and then asks the Router, whose
 * tables are searched in registration order by exact path. Both const methods only read those
 * tables.
 */
#include <algorithm>

#include "qm/net/server.hpp"

namespace qm::net {
namespace {

// The detail goes between the quotes as it is, so it must hold no character that JSON would need
// escaped.
Response json_error(int status, std::string_view detail) {
  std::string body = "{\"detail\":\"";
  body.append(detail);
  body.append("\"}");
  return Response::json(status, std::move(body));
}

}  // namespace

void Router::add(std::string method, std::string path, Handler handler) {
  routes_.push_back({std::move(method), std::move(path), std::move(handler)});
}

void Router::add_websocket(std::string path, WebSocketHandler handler) {
  websocket_routes_.emplace_back(std::move(path), std::move(handler));
}

// The pointer refers into the route vector, so a later add_websocket may invalidate it.
const WebSocketHandler* Router::websocket_route(std::string_view path) const {
  for (const auto& [route_path, handler] : websocket_routes_) {
    if (route_path == path) return &handler;
  }
  return nullptr;
}

bool Router::has_path(std::string_view path) const {
  return websocket_route(path) != nullptr ||
         std::any_of(routes_.begin(), routes_.end(), [&](const Route& route) { return route.path == path; });
}

// The first route matching path and method wins. Methods of routes that match by path alone are
// collected on the way: DELETE on a path served for GET and POST answers 405 with "Allow: GET,
// POST".
awaitable<Response> Router::dispatch(Request& request) const {
  std::string allowed;
  for (const auto& route : routes_) {
    if (route.path != request.path) continue;
    if (route.method == request.method) co_return co_await route.handler(request);
    if (!allowed.empty()) allowed += ", ";
    allowed += route.method;
  }
  if (!allowed.empty()) {
    auto response = json_error(405, "Method Not Allowed");
    response.headers.set("Allow", allowed);
    co_return response;
  }
  // Reached only when no ordinary route has the path, so 405 takes precedence over 426.
  if (websocket_route(request.path) != nullptr) co_return json_error(426, "Expected a WebSocket upgrade");
  co_return json_error(404, "Not Found");
}

void Application::use(Middleware layer) { layers_.push_back(std::move(layer)); }

awaitable<Response> Application::handle(Request& request) const {
  // next(i) runs layer i, or the router after the last layer.
  std::function<awaitable<Response>(std::size_t, Request&)> run_from;
  // Captured by reference because the function calls itself through next; it lives in this
  // coroutine's frame until the co_await below ends. With two layers, index 0 and 1 run them and
  // index 2 reaches the router.
  run_from = [this, &run_from](std::size_t index, Request& current) -> awaitable<Response> {
    if (index == layers_.size()) {
      if (current.websocket_upgrade && router_.websocket_route(current.path) != nullptr) {
        Response accepted;
        accepted.status = 101;
        co_return accepted;
      }
      co_return co_await router_.dispatch(current);
    }
    // Lives in this step's frame, so a layer may use next only until its own coroutine finishes.
    const Next next = [&run_from, index](Request& inner) { return run_from(index + 1, inner); };
    co_return co_await layers_[index](current, next);
  };
  co_return co_await run_from(0, request);
}

}  // namespace qm::net
