#pragma once
// Every request body this service accepts is JSON; a body that is not (or not UTF-8) is answered
// 422, like a body that does not fit its route, with where it went wrong, before any handler sees
// it. Sits after authentication, so a request without a token learns nothing beyond its 401.

#include "qm/net/server.hpp"

namespace taskling {

qm::net::awaitable<qm::net::Response> require_json_body(qm::net::Request& request, const qm::net::Next& next);

}  // namespace taskling
