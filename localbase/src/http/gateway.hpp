#pragma once
// The layers every request passes, outermost first, as the hosted gateway arranges them:
//  - failures nobody handled become a 500 JSON answer and a log line, never a dropped connection;
//  - CORS: preflights answered at once (except for server functions, which answer their own), and
//    every answer readable by a page of another origin;
//  - the API key: /auth/v1 (but for the links opened by a bare browser), /rest/v1 and the change
//    stream's socket under /realtime/v1 need the
//    anon or service-role key in "apikey" (header or query).
// And a way to hand every path under a prefix to one handler.

#include <functional>
#include <string>
#include <string_view>

#include "qm/net/server.hpp"

namespace localbase {

[[nodiscard]] qm::net::Middleware unexpected_failures();
[[nodiscard]] qm::net::Middleware cross_origin();
// The cross-origin headers that cross_origin() gives the answers of every route but a server
// function's, for the answers the HTTP server writes itself (a body or headers too large).
[[nodiscard]] qm::net::Headers cross_origin_headers();
[[nodiscard]] qm::net::Middleware api_key_check(std::string anon_key, std::string service_role_key);

using PrefixHandler = std::function<qm::net::awaitable<qm::net::Response>(qm::net::Request&, std::string_view rest)>;
// Requests whose path starts with `prefix` (which ends in "/") go to `handler` with the rest of
// the path, percent-decoded; others go on.
[[nodiscard]] qm::net::Middleware mount(std::string prefix, PrefixHandler handler);

}  // namespace localbase
