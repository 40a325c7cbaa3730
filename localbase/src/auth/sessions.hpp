#pragma once
// Sessions and their tokens: an access token (HS256 JWT with the claims the hosted service puts
// in, so row rules and taskling read the same) and an opaque refresh token, stored only as its
// SHA-256 and rotated on every use. A refresh token used a second time ends its whole session:
// either the client lost track, or somebody else holds a copy.

#include <nlohmann/json.hpp>
#include <string>

#include "auth/auth_config.hpp"
#include "postgres/connection.hpp"

namespace localbase {

// How a session began; becomes the "amr" claim.
enum class SignInMethod { password, email_link, recovery, invite };

enum class LogoutScope { local, global, others };

class Sessions {
 public:
  explicit Sessions(const AuthConfig& config) : config_(config) {}

  // A new session for the user: the client's session object {access_token, token_type,
  // expires_in, expires_at, refresh_token, user}.
  [[nodiscard]] nlohmann::json start(PgConnection& db, const std::string& user_id, SignInMethod method) const;
  // Spends a refresh token and answers a session object with its successor. Throws AuthError.
  [[nodiscard]] nlohmann::json refresh(PgConnection& db, const std::string& refresh_token) const;
  // Throws AuthError (403 session_not_found) when the session has ended.
  void require_active(PgConnection& db, const std::string& session_id) const;
  void end(PgConnection& db, const std::string& user_id, const std::string& session_id, LogoutScope scope) const;

 private:
  [[nodiscard]] nlohmann::json answer(PgConnection& db, const std::string& user_id, const std::string& session_id,
                                      const std::string& refresh_token) const;
  [[nodiscard]] std::string new_refresh_token(PgConnection& db, const std::string& user_id,
                                              const std::string& session_id, const std::string& parent_hash) const;

  const AuthConfig& config_;
};

}  // namespace localbase
