/*
 * Answers cross-origin preflights itself and opens the other responses to any origin.
 * allow_any_origin awaits the rest of the pipeline, turns a std::exception from it into a 500 and
 * then adds the header, so failures carry it as well.
 */
#include "app/middleware/cors.hpp"

#include <exception>

#include "qm/log.hpp"

namespace taskling {
namespace {

namespace net = qm::net;

const qm::log::Logger log{"app.middleware.cors"};

net::Response preflight_answer(const net::Request& request) {
  net::Response response;
  response.status = 204;
  response.headers.set("Access-Control-Allow-Origin", "*");
  response.headers.set("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
  // The requested names are echoed because a * in this header does not cover Authorization.
  if (const auto requested = request.headers.get("Access-Control-Request-Headers")) {
    response.headers.set("Access-Control-Allow-Headers", std::string(*requested));
  }
  response.headers.set("Access-Control-Max-Age", "600");
  return response;
}

}  // namespace

net::Headers any_origin_headers() { return {{"Access-Control-Allow-Origin", "*"}}; }

net::awaitable<net::Response> allow_any_origin(net::Request& request, const net::Next& next) {
  // An OPTIONS request without this header is no preflight and goes on to the next layer.
  if (request.method == "OPTIONS" && request.headers.contains("Access-Control-Request-Method")) {
    co_return preflight_answer(request);
  }
  net::Response response;
  try {
    response = co_await next(request);
  } catch (const std::exception& error) {
    // Answered here rather than by the server so that the interface can read the failure too.
    log.error("Request %s %s failed: %s", request.method, request.path, error.what());
    response = net::Response::json(500, R"({"detail":"Internal Server Error"})");
  }
  if (request.headers.contains("Origin")) response.headers.set("Access-Control-Allow-Origin", "*");
  co_return response;
}

}  // namespace taskling
