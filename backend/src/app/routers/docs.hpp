#pragma once

#include "app/openapi.hpp"
#include "qm/net/server.hpp"

namespace taskling {

// GET /openapi.json (the description as it stands now) and GET /docs (a page that renders it
// without loading anything from elsewhere). Added after every other router, so that the
// description is complete. Both need no token.
void add_docs_routes(qm::net::Router& router, const ApiDescription& api);

}  // namespace taskling
