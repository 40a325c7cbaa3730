/*
 * Relays a call to the worker process of a server function and brings its answer back. A call
 * passes the name check, then the token check unless it is a preflight, then waits for the
 * worker's port, and only then is copied into a new loopback request. Each stage that fails
 * answers with its own status: 404, 401, 503 or 502.
 */
#include "functions/function_gateway.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "http/request_parts.hpp"
#include "qm/jwt.hpp"
#include "qm/log.hpp"
#include "qm/net/client.hpp"

namespace localbase {
namespace {

using qm::net::Request;
using qm::net::Response;

const qm::log::Logger logger("localbase.functions");

// Bounds the relayed call only; the time a worker needs to start comes before it.
constexpr std::chrono::seconds wall_clock_limit{150};

Response gateway_error(int status, std::string_view code, const std::string& message) {
  return Response::json(status, nlohmann::json{{"code", code}, {"message", message}}.dump());
}

// These headers describe one connection or the framing of one message, so they must not be copied
// onto another. The filter runs in both directions, on the request and on the answer; other
// headers, Authorization among them, pass unchanged.
bool hop_by_hop(std::string_view name) {
  for (std::string_view header : {"Host", "Connection", "Keep-Alive", "Proxy-Connection", "Transfer-Encoding",
                                  "Content-Length", "Upgrade", "TE", "Trailer", "Proxy-Authorization"}) {
    if (qm::net::iequals(name, header)) return true;
  }
  return false;
}

}  // namespace

qm::net::awaitable<Response> FunctionGateway::handle(const Request& request, std::string_view route) {
  // Without a slash find gives npos and the whole route is the name; "hello/a/b" gives "hello".
  const std::string name(route.substr(0, route.find('/')));
  // Comes first because exists() also limits the characters of the name, which later becomes part
  // of file paths.
  if (!workers_.exists(name)) {
    co_return gateway_error(404, "NOT_FOUND", "Requested function was not found: " + name);
  }
  if (request.method != "OPTIONS") {
    const auto token = bearer_token(request);
    if (!token) co_return gateway_error(401, "UNAUTHORIZED_NO_AUTH_HEADER", "Missing authorization header");
    const auto verified = qm::jwt::verify_hs256(*token, jwt_secret_, std::chrono::system_clock::now());
    if (!verified.ok()) co_return gateway_error(401, "UNAUTHORIZED_INVALID_JWT_FORMAT", "Invalid JWT");
  }

  std::uint16_t port = 0;
  try {
    // The first call to a function waits here while its process starts. The exception carries the
    // worker's output, which goes to the log; the caller only learns which log file to read.
    port = co_await workers_.port_of(name);
  } catch (const std::exception& error) {
    logger.error("Cannot start the function %s: %s", name, error.what());
    co_return gateway_error(503, "BOOT_ERROR", "Function failed to start (see localbase's logs/functions/" + name +
                                                   ".log)");
  }

  qm::net::ClientRequest forwarded;
  forwarded.method = request.method;
  forwarded.url = "http://127.0.0.1:" + std::to_string(port) + "/" + std::string(route) +
                  (request.query.empty() ? "" : "?" + request.query);
  for (const auto& [header, value] : request.headers.fields()) {
    if (!hop_by_hop(header)) forwarded.headers.add(header, value);
  }
  forwarded.body = request.body;
  forwarded.timeout = wall_clock_limit;
  try {
    qm::net::ClientResponse answered = co_await qm::net::fetch(std::move(forwarded));
    Response response;
    response.status = answered.status;
    for (const auto& [header, value] : answered.headers.fields()) {
      if (!hop_by_hop(header)) response.headers.add(header, value);
    }
    response.body = std::move(answered.body);
    co_return response;
  } catch (const qm::net::HttpError& error) {
    // Only an HttpError becomes a 502; another exception passes through to the caller. An error
    // status sent by the function itself is no failure here and is relayed as it is.
    logger.error("The function %s did not answer: %s", name, error.what());
    Response response = gateway_error(502, "RELAY_ERROR", "The function did not answer: " + std::string(error.what()));
    response.headers.set("x-relay-error", "true");
    co_return response;
  }
}

}  // namespace localbase
