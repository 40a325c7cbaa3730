#pragma once
// The browser routes under /chrome, for the interface: the browser's state, its profiles, connect
// and disconnect. All need the user's token (the auth middleware answers 401 without one).

#include "app/openapi.hpp"
#include "app/services/chrome_manager.hpp"
#include "qm/net/server.hpp"

namespace taskling {

void add_chrome_routes(qm::net::Router& router, ApiDescription& api, ChromeManager& chrome_manager);

// The handlers, each answering from the request and the manager alone.
[[nodiscard]] qm::net::awaitable<qm::net::Response> chrome_status(ChromeManager& chrome_manager);
[[nodiscard]] qm::net::awaitable<qm::net::Response> chrome_profiles(ChromeManager& chrome_manager);
[[nodiscard]] qm::net::awaitable<qm::net::Response> chrome_connect(ChromeManager& chrome_manager,
                                                                   const qm::net::Request& request);
[[nodiscard]] qm::net::awaitable<qm::net::Response> chrome_disconnect(ChromeManager& chrome_manager);

}  // namespace taskling
