/*
 * Turns a verified token into an ApiCaller with one of the three API roles, and hands that role
 * and its claims to PostgreSQL for the current transaction.
 */
#include "api_caller.hpp"

#include "qm/jwt.hpp"

namespace localbase {

CallerCheck check_access_token(std::string_view token, std::string_view secret,
                               std::chrono::system_clock::time_point now) {
  const auto verified = qm::jwt::verify_hs256(token, secret, now);
  if (!verified.ok()) return {.expired = verified.failure == qm::jwt::Failure::expired, .reason = verified.reason};
  const auto& claims = verified.claims;
  if (claims.contains("role") && !claims["role"].is_string()) return {.reason = "the token's role is not a text"};
  ApiCaller caller{.role = claims.value("role", "anon"), .claims = claims};
  if (caller.role != "anon" && caller.role != "authenticated" && caller.role != "service_role") {
    return {.reason = "the token's role \"" + caller.role + "\" is not an API role"};
  }
  // Writes a defaulted "anon" back, so the claims that act_as() sends agree with the role.
  caller.claims["role"] = caller.role;
  if (claims.contains("exp")) {
    caller.expires_at = std::chrono::system_clock::time_point(
        std::chrono::seconds(static_cast<std::int64_t>(claims["exp"].get<double>())));
  }
  return {.caller = std::move(caller)};
}

void act_as(PgConnection& db, const ApiCaller& caller) {
  // The final true makes both settings local to the transaction, so they end with it and do not
  // carry over to the connection's next user.
  db.exec("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)",
          {caller.role, caller.claims.dump()});
}

}  // namespace localbase
