/*
 * Lets a request through to the next layer only with a valid bearer token, an unprotected path or
 * an upgrade to a known WebSocket route. authenticate takes the token from the header and
 * verify_ws_token from the query; both end in verify_token, which turns the result of
 * check_access_token into a user id or nothing. The reason for a refused token goes to the log,
 * while the client gets only a general message.
 */
#include "app/middleware/auth.hpp"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "app/middleware/access_token.hpp"
#include "qm/log.hpp"

namespace taskling {
namespace {

namespace net = qm::net;

const qm::log::Logger log{"app.middleware.auth"};

constexpr std::string_view bearer_prefix = "Bearer ";

net::Response refusal(std::string_view message) {
  return net::Response::json(401, nlohmann::json{{"error", message}}.dump());
}

bool is_websocket_upgrade_to_route(const net::Request& request, const net::Router& router) {
  return request.websocket_upgrade && router.websocket_route(request.path) != nullptr;
}

net::awaitable<net::Response> authenticate(const Config& config, const net::Router& router, net::Request& request,
                                           const net::Next& next) {
  if (is_unprotected_path(request.path) || is_websocket_upgrade_to_route(request, router)) {
    co_return co_await next(request);
  }

  const auto authorization = request.headers.get("Authorization");
  // The prefix is matched with its case and one blank: "bearer x" is refused, and a second blank
  // would become part of the token and fail to decode.
  if (!authorization || !authorization->starts_with(bearer_prefix)) co_return refusal("Missing auth token");

  const auto user_id = verify_token(authorization->substr(bearer_prefix.size()), config);
  if (!user_id || user_id->empty()) co_return refusal("Invalid or expired token");

  request.context["user_id"] = *user_id;
  co_return co_await next(request);
}

}  // namespace

bool is_unprotected_path(std::string_view path) {
  return std::find(UNPROTECTED_PATHS.begin(), UNPROTECTED_PATHS.end(), path) != UNPROTECTED_PATHS.end();
}

std::optional<std::string> verify_token(std::string_view token, const Config& config) {
  // An unset secret becomes an empty one, which check_access_token reports as no_secret.
  const TokenCheck check =
      check_access_token(token, config.supabase_jwt_secret.value_or(""), std::chrono::system_clock::now());
  switch (check.failure) {
    case TokenFailure::none: return check.user_id;
    case TokenFailure::no_secret:
      log.warning("SUPABASE_JWT_SECRET is not set, so no access token can be verified; set it in the "
                  "environment or the .env file");
      return std::nullopt;
    case TokenFailure::expired: log.debug("JWT expired"); return std::nullopt;
    default: log.debug("JWT invalid: %s", check.reason); return std::nullopt;
  }
}

std::optional<std::string> verify_ws_token(const net::Request& request, const Config& config) {
  for (const auto& [key, value] : net::parse_form(request.query)) {
    // The first non-empty token decides: "token=&token=abc" checks abc, and a bad first one is not
    // followed by a second try.
    if (key == "token" && !value.empty()) return verify_token(value, config);
  }
  return std::nullopt;
}

net::awaitable<net::Response> JWTAuthMiddleware::operator()(net::Request& request, const net::Next& next) const {
  return authenticate(*config_, *router_, request, next);
}

}  // namespace taskling
