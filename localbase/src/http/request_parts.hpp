#pragma once
// Small readers of request parts shared by the services' routes.

#include <optional>
#include <string>
#include <string_view>

#include "qm/net/http.hpp"

namespace localbase {

// The first value of a query parameter, percent-decoded.
[[nodiscard]] std::optional<std::string> query_value(const qm::net::Request& request, std::string_view name);
// The token of "Authorization: Bearer <token>" (any letter case of "Bearer").
[[nodiscard]] std::optional<std::string> bearer_token(const qm::net::Request& request);
// The API key from the "apikey" header, else from the "apikey" query parameter.
[[nodiscard]] std::optional<std::string> api_key(const qm::net::Request& request);
// Whether the peer is on this machine (127.0.0.0/8 or ::1).
[[nodiscard]] bool from_loopback(const qm::net::Request& request);

}  // namespace localbase
