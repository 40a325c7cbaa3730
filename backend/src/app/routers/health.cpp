/*
 * Answers whether the backend is up and whether its browser connection is alive, and describes
 * that route for the API document. The connection is checked anew on each request.
 */
#include "app/routers/health.hpp"

namespace taskling {
namespace {

namespace net = qm::net;
using Json = ApiDescription::Json;

net::awaitable<net::Response> health(ChromeManager& chrome_manager) {
  const bool connected = co_await chrome_manager.is_connected();
  // "status" is constant: reaching this line is itself the proof that the backend is up. A lost
  // browser changes only "chrome_connected" and still gives 200, so clients must read the body to
  // tell the two apart.
  const Json body = {{"status", "ok"}, {"chrome_connected", connected}};
  co_return net::Response::json(200, body.dump());
}

}  // namespace

void add_health_routes(net::Router& router, ApiDescription& api, ChromeManager& chrome_manager) {
  router.add("GET", "/health", [&chrome_manager](net::Request&) { return health(chrome_manager); });
  // Written by hand beside the handler; both keys have to match the body built in health().
  api.add_schema("HealthStatus", {{"type", "object"},
                                  {"properties",
                                   {{"status", {{"type", "string"}, {"const", "ok"}}},
                                    {"chrome_connected", {{"type", "boolean"}}}}},
                                  {"required", {"status", "chrome_connected"}}});
  api.add_operation(
      "/health", "GET",
      {{"tags", {"health"}},
       {"summary", "Health"},
       {"description", "Whether the backend is up, and whether it is connected to the browser. Needs no token."},
       {"operationId", "health"},
       {"responses",
        {{"200",
          {{"description", "The backend is up"},
           {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/HealthStatus"}}}}}}}}}}}});
}

}  // namespace taskling
