#pragma once

#include "app/openapi.hpp"
#include "app/services/chrome_manager.hpp"
#include "qm/net/server.hpp"

namespace taskling {

// GET /health: {"status": "ok", "chrome_connected": <liveness of the browser connection>}.
// Needs no token; the interface polls it to see whether the backend is up.
void add_health_routes(qm::net::Router& router, ApiDescription& api, ChromeManager& chrome_manager);

}  // namespace taskling
