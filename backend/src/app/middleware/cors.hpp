#pragma once
// The cross-origin layer, outermost in the pipeline: the interface runs in a web view with an
// origin of its own, so every origin may call with any method and header (no credentials).

#include "qm/net/server.hpp"

namespace taskling {

// Answers preflights itself, before authentication, so they need no token; gives every other
// answer to a request with an Origin the allow-any-origin header, refusals and failures included.
qm::net::awaitable<qm::net::Response> allow_any_origin(qm::net::Request& request, const qm::net::Next& next);

// The same allowance for the answers the HTTP server writes itself (a body or headers too large,
// a malformed request), which no layer sees.
[[nodiscard]] qm::net::Headers any_origin_headers();

}  // namespace taskling
