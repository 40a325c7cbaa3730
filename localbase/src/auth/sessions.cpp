/*
 * Creates, renews, checks and ends sign-in sessions, all of whose state lives in the database.
 * Starting and refreshing both store a new refresh token first and then build the client's answer
 * from freshly read rows, signing an access token on the way. Each refresh token row names its
 * session and the hash of its predecessor. None of these methods opens a transaction, so the
 * caller's transaction decides which changes stand together.
 */
#include "auth/sessions.hpp"

#include <chrono>

#include "auth/auth_error.hpp"
#include "auth/users.hpp"
#include "qm/jwt.hpp"
#include "secrets.hpp"

namespace localbase {
namespace {

using nlohmann::json;

// The text is stored with the session and later copied into the token's "amr" claim; only
// email_link is stored under another word, "otp". A value outside the enum falls through to
// "password".
const char* method_name(SignInMethod method) {
  switch (method) {
    case SignInMethod::password: return "password";
    case SignInMethod::email_link: return "otp";
    case SignInMethod::recovery: return "recovery";
    case SignInMethod::invite: return "invite";
  }
  return "password";
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

AuthError refresh_token_not_found() {
  return AuthError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
}

}  // namespace

// The sign-in times are updated before answer runs, because answer reads the user again and the
// client should see the new last_sign_in_at. The method is stored in its own row, so that
// refreshed tokens can still say how the session began.
json Sessions::start(PgConnection& db, const std::string& user_id, SignInMethod method) const {
  const std::string session_id = random_uuid();
  db.exec("insert into auth.sessions (id, user_id, aal, created_at, updated_at) values ($1::uuid, $2::uuid, 'aal1', "
          "now(), now())",
          {session_id, user_id});
  db.exec("insert into localbase.session_methods (session_id, method) values ($1::uuid, $2)",
          {session_id, method_name(method)});
  db.exec("update auth.users set last_sign_in_at = now() where id = $1::uuid", {user_id});
  db.exec("update auth.identities set last_sign_in_at = now() where user_id = $1::uuid and provider = 'email'",
          {user_id});
  return answer(db, user_id, session_id, new_refresh_token(db, user_id, session_id, ""));
}

json Sessions::refresh(PgConnection& db, const std::string& refresh_token) const {
  if (refresh_token.empty()) throw refresh_token_not_found();
  // Tokens are looked up by hash, since the plain text is not stored. Within a transaction, "for
  // update" makes a second request with the same token wait for the first; it then reads revoked
  // as true instead of also receiving a successor.
  const auto found = db.exec(
      "select rt.revoked::text as revoked, rt.session_id::text as session_id, rt.user_id "
      "from auth.refresh_tokens rt where rt.token = $1 for update",
      {sha256_hex(refresh_token)});
  if (found.empty() || !found.get(0, "session_id")) throw refresh_token_not_found();
  const std::string session_id = *found.get(0, "session_id");
  const std::string user_id = found.get(0, "user_id").value_or("");
  // This check comes before the user is loaded, so a reused token ends its session even when the
  // user is banned or gone.
  if (found.get(0, "revoked") == "true") {
    db.exec("delete from auth.sessions where id = $1::uuid", {session_id});
    // The deletion must stand although the request fails: the caller commits before answering.
    throw AuthError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
  }
  const auto user = find_user_by_id(db, user_id);
  if (!user) throw refresh_token_not_found();
  if (user->banned) throw AuthError(400, "user_banned", "User is banned");

  // The spent row is marked, not deleted: its presence is what lets a later reuse be told apart
  // from an unknown token.
  db.exec("update auth.refresh_tokens set revoked = true, updated_at = now() where token = $1",
          {sha256_hex(refresh_token)});
  db.exec("update auth.sessions set refreshed_at = now()::timestamp, updated_at = now() where id = $1::uuid",
          {session_id});
  return answer(db, user_id, session_id, new_refresh_token(db, user_id, session_id, sha256_hex(refresh_token)));
}

// An access token stays validly signed until it expires, even after its session is deleted;
// looking up the row is what notices the ending.
void Sessions::require_active(PgConnection& db, const std::string& session_id) const {
  const auto found = db.exec("select 1 from auth.sessions where id = $1::uuid", {session_id});
  if (found.empty()) {
    throw AuthError(403, "session_not_found", "Session from session_id claim in JWT does not exist");
  }
}

// "local" goes by session id alone, "global" by user id alone, and "others" needs both, to spare
// the session that asked.
void Sessions::end(PgConnection& db, const std::string& user_id, const std::string& session_id,
                   LogoutScope scope) const {
  switch (scope) {
    case LogoutScope::local:
      db.exec("delete from auth.sessions where id = $1::uuid", {session_id});
      break;
    case LogoutScope::global:
      db.exec("delete from auth.sessions where user_id = $1::uuid", {user_id});
      break;
    case LogoutScope::others:
      db.exec("delete from auth.sessions where user_id = $1::uuid and id <> $2::uuid", {user_id, session_id});
      break;
  }
}

// Returns the plain token, which the caller must pass on because only its hash is inserted. An
// empty parent_hash, as given by start, becomes SQL null and marks the first token of a session.
std::string Sessions::new_refresh_token(PgConnection& db, const std::string& user_id, const std::string& session_id,
                                        const std::string& parent_hash) const {
  std::string token = random_token(32);
  db.exec(
      "insert into auth.refresh_tokens (instance_id, token, user_id, revoked, parent, session_id, created_at, "
      "  updated_at) "
      "values ('00000000-0000-0000-0000-000000000000', $1, $2, false, nullif($3, ''), $4::uuid, now(), now())",
      {sha256_hex(token), user_id, parent_hash, session_id});
  return token;
}

json Sessions::answer(PgConnection& db, const std::string& user_id, const std::string& session_id,
                      const std::string& refresh_token) const {
  json user = user_object(db, user_id);
  const auto method = db.exec(
      "select method, extract(epoch from signed_in_at)::bigint::text as at from localbase.session_methods "
      "where session_id = $1::uuid",
      {session_id});
  // Issue and expiry come from one clock reading, so the claims and "expires_at" agree: issued at
  // 1000 with an expiry of 3600 gives 4600 in both.
  const std::int64_t issued = unix_seconds(std::chrono::system_clock::now());
  const std::int64_t expires = issued + config_.jwt_expiry;
  json sign_in = json::object();
  // Refreshing leaves the method row alone, so the timestamp remains that of the sign-in while
  // "iat" moves on. A session without such a row counts as a password sign-in made now.
  sign_in["method"] = method.empty() ? "password" : method.get(0, "method").value_or("password");
  sign_in["timestamp"] = method.empty() ? issued : std::stoll(method.get(0, "at").value_or("0"));
  const json claims = {
      {"iss", config_.issuer()},
      {"aud", "authenticated"},
      {"exp", expires},
      {"iat", issued},
      {"sub", user_id},
      {"email", user["email"]},
      {"phone", user["phone"]},
      {"app_metadata", user["app_metadata"]},
      {"user_metadata", user["user_metadata"]},
      {"role", "authenticated"},
      {"aal", "aal1"},
      {"amr", json::array({sign_in})},
      {"session_id", session_id},
      {"is_anonymous", false},
  };
  // The user object is moved only here, after the claims have copied their fields from it.
  return {
      {"access_token", qm::jwt::sign_hs256(claims, config_.jwt_secret)},
      {"token_type", "bearer"},
      {"expires_in", config_.jwt_expiry},
      {"expires_at", expires},
      {"refresh_token", refresh_token},
      {"user", std::move(user)},
  };
}

}  // namespace localbase
