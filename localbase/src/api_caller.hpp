#pragma once
// Who is calling, from the access token a service was handed (a user's session token or an API
// key), and running database work as that caller. Storage and the change stream verify tokens
// themselves, as the hosted services do, rather than trusting a gateway in front of them.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "postgres/connection.hpp"

namespace localbase {

struct ApiCaller {
  std::string role;       // "anon", "authenticated" or "service_role"
  nlohmann::json claims;  // as signed, with "role" always present
  // From "exp"; nothing for a token that does not expire.
  std::optional<std::chrono::system_clock::time_point> expires_at;

  [[nodiscard]] bool expired(std::chrono::system_clock::time_point now) const { return expires_at && now >= *expires_at; }
};

struct CallerCheck {
  std::optional<ApiCaller> caller;  // set when the token is accepted
  bool expired = false;             // refused because "exp" has passed
  std::string reason;               // why it was refused
};

// Accepts an HS256 token under `secret` whose role (default "anon") is one of the API roles.
[[nodiscard]] CallerCheck check_access_token(std::string_view token, std::string_view secret,
                                             std::chrono::system_clock::time_point now);

// Inside an open transaction: the rest of it runs with the caller's role and claims, as the hosted
// gateway sets them, so grants and row rules decide.
void act_as(PgConnection& db, const ApiCaller& caller);

}  // namespace localbase
