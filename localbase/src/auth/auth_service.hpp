#pragma once
// The sign-in service (the hosted service's /auth/v1, as its client uses it): e-mail and password
// accounts, sessions, e-mail links, and the administrator's invitation. Each operation is one
// database transaction; refusals are AuthError with the status and code the client expects.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "auth/auth_config.hpp"
#include "auth/email_links.hpp"
#include "auth/sessions.hpp"
#include "postgres/connection.hpp"

namespace localbase {

class AuthService {
 public:
  AuthService(PgConnection& db, const AuthConfig& config) : db_(db), config_(config), sessions_(config) {}

  using Json = nlohmann::json;
  using Redirect = std::optional<std::string>;  // the request's redirect_to, unchecked

  // A session when the address needs no confirmation, else the user object (and a mail).
  Json sign_up(const Json& body, const Redirect& redirect_to);
  // POST /token by grant type: "password", "refresh_token", "pkce".
  Json token(std::string_view grant_type, const Json& body);
  // The signed-in user behind a bearer token (header value without "Bearer ").
  Json user(const std::optional<std::string>& bearer);
  Json update_user(const std::optional<std::string>& bearer, const Json& body, const Redirect& redirect_to);
  void log_out(const std::optional<std::string>& bearer, std::string_view scope);
  // Sends a reset mail when the address has an account; says nothing either way.
  void recover(const Json& body, const Redirect& redirect_to);
  // GET /verify from an e-mail link: where to send the browser (a 303 Location).
  std::string verify_link(const std::string& token, const std::string& type, const Redirect& redirect_to);
  // POST /verify with {type, token_hash}: a session.
  Json verify(const Json& body);
  // POST /invite with the service-role key: a new account without password, and its mail.
  Json invite(const std::optional<std::string>& bearer, const Json& body, const Redirect& redirect_to);
  [[nodiscard]] Json settings() const;

 private:
  struct SignedIn {
    std::string user_id;
    std::string session_id;
  };
  [[nodiscard]] SignedIn signed_in(const std::optional<std::string>& bearer);
  Json sign_in_with_password(const Json& body);
  Json refresh(const Json& body);
  Json exchange_code(const Json& body);
  // Applies a spent link to its account and answers the sign-in method it counts as.
  SignInMethod apply_link(const std::string& user_id, const std::string& recipient, LinkType type);

  PgConnection& db_;
  const AuthConfig& config_;
  Sessions sessions_;
};

}  // namespace localbase
