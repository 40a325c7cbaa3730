#pragma once
// Only the signed-in user's own interface may drive the backend: every HTTP request outside
// UNPROTECTED_PATHS carries the user's access token as "Authorization: Bearer <token>", and the
// task WebSocket carries it as the query parameter "token".

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/config.hpp"
#include "qm/net/server.hpp"

namespace taskling {

// Compared exactly with the request path: no prefix match, no trailing-slash folding.
inline constexpr std::array<std::string_view, 3> UNPROTECTED_PATHS{"/docs", "/health", "/openapi.json"};

[[nodiscard]] bool is_unprotected_path(std::string_view path);

// The token check shared by both ways in: the user id ("sub") of a valid token, else nothing.
// Refusals are logged at debug level; a missing secret as a warning.
[[nodiscard]] std::optional<std::string> verify_token(std::string_view token, const Config& config);

// The user id for a WebSocket upgrade request, from the first non-empty "token" of its query.
[[nodiscard]] std::optional<std::string> verify_ws_token(const qm::net::Request& request, const Config& config);

// The pipeline layer: refuses protected HTTP requests without a valid token with 401
// {"error": ...}; an accepted request carries the user id as context "user_id". Only an upgrade to
// one of the router's WebSocket routes passes untouched (that route checks the token itself): the
// upgrade headers are the client's to choose, so on any other path they change nothing.
class JWTAuthMiddleware {
 public:
  JWTAuthMiddleware(const Config& config, const qm::net::Router& router) : config_(&config), router_(&router) {}
  qm::net::awaitable<qm::net::Response> operator()(qm::net::Request& request, const qm::net::Next& next) const;

 private:
  const Config* config_;
  const qm::net::Router* router_;
};

}  // namespace taskling
