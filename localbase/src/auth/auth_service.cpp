/*
 * Turns sign-in requests into account changes, mails and sessions. Helpers read and check the JSON
 * fields, mostly before a Transaction opens, and throw AuthError on bad input. Mail goes out
 * through send_email_link; the answer comes back through verify_link (browser) or verify (client),
 * which spend the token or code, let apply_link update the account and then start a session. A
 * PKCE link instead yields a code that token() exchanges later. Writes stand only once commit()
 * runs, so a throw drops them; refresh, exchange_code and verify each commit before one particular
 * refusal to keep its effect.
 */
#include "auth/auth_service.hpp"

#include <ctime>
#include <cctype>
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "auth/auth_error.hpp"
#include "auth/password_hash.hpp"
#include "auth/users.hpp"
#include "qm/jwt.hpp"
#include "qm/net/http.hpp"
#include "secrets.hpp"

namespace localbase {
namespace {

using nlohmann::json;

constexpr std::size_t min_password_length = 6;
constexpr std::size_t max_password_length = 1024;
// Counts from the moment the link is followed, when auth_code_issued_at is set, not from when the
// mail was sent. The link itself expires by config_.email_link_expiry.
constexpr int pkce_code_lifetime_seconds = 300;

AuthError invalid(const std::string& message) { return AuthError(400, "validation_failed", message); }

// Treats a missing field and an explicit null alike, as nothing, while a number or object is
// refused with 400. An empty string counts as present, so callers that need content must test for
// empty() as well.
std::optional<std::string> text_field(const json& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw invalid(std::string("\"") + name + "\" must be a text");
  return found->get<std::string>();
}

// Missing and null both become {}, so the result can't tell "not sent" from "sent empty".
// update_user needs that difference and works it out separately in has_data.
json object_field(const json& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end() || found->is_null()) return json::object();
  if (!found->is_object()) throw invalid(std::string("\"") + name + "\" must be a JSON object");
  return *found;
}

// Checks run on the normalised form, and that form is returned. Callers must store, look up and
// mail this value, because the hash of a mailed code includes the address exactly as spelled.
std::string required_email(const json& body) {
  const std::string email = normalise_email(text_field(body, "email").value_or(""));
  if (email.empty()) throw invalid("An e-mail address is required");
  if (!looks_like_email(email)) throw invalid("Unable to validate email address: invalid format");
  return email;
}

// Both limits are inclusive and count bytes: 5 is refused, 6 and 1024 pass, 1025 is refused. Too
// short answers 422 with machine-readable reasons, too long a plain 400.
void check_password_strength(const std::string& password) {
  if (password.size() < min_password_length) {
    throw AuthError(422, "weak_password", "Password should be at least 6 characters.",
                    {{"weak_password", {{"reasons", {"length"}}}}});
  }
  if (password.size() > max_password_length) throw invalid("Password must be at most 1024 characters");
}

// Accepts only the 8-4-4-4-12 form: 36 characters, dashes at indexes 8, 13, 18 and 23, hex digits
// elsewhere. Ids from a token are later cast with ::uuid in SQL, where malformed text would
// surface as a database error instead of a refusal.
bool looks_like_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    // The cast matters: isxdigit is undefined for negative values, which a plain char may hold for
    // bytes above 127.
    if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// What the client gets for an address that already has a confirmed account while confirmation is
// on: a user that looks made, so sign-up does not tell strangers who has an account.
json obfuscated_user(const std::string& email) {
  const auto now = std::chrono::system_clock::now();
  const auto time = std::chrono::system_clock::to_time_t(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&time));
  return {{"id", random_uuid()},
          {"aud", "authenticated"},
          {"role", "authenticated"},
          {"email", email},
          {"phone", ""},
          {"confirmation_sent_at", stamp},
          {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
          {"user_metadata", json::object()},
          {"identities", json::array()},
          {"created_at", stamp},
          {"updated_at", stamp},
          {"is_anonymous", false}};
}

// The session as URL parameters sorted by name, as the hosted service writes them.
std::string session_parameters(const json& session, const std::string& type) {
  // Numbers are turned into text first, so one loop can encode every value. Names are fixed words
  // and go in unencoded.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"access_token", session["access_token"].get<std::string>()},
      {"expires_at", std::to_string(session["expires_at"].get<std::int64_t>())},
      {"expires_in", std::to_string(session["expires_in"].get<int>())},
      {"refresh_token", session["refresh_token"].get<std::string>()},
      {"token_type", "bearer"},
      {"type", type}};
  std::sort(fields.begin(), fields.end());
  std::string text;
  for (const auto& [name, value] : fields) {
    if (!text.empty()) text += '&';
    text += name + "=" + qm::net::percent_encode(value);
  }
  return text;
}

// Inserts the parameter before any fragment, since a query after '#' would belong to the fragment.
// With "code=9", "/a?x=1#top" becomes "/a?x=1&code=9#top", and "/a" becomes "/a?code=9".
std::string with_query_parameter(const std::string& target, const std::string& parameter) {
  const auto hash = target.find('#');
  std::string base = target.substr(0, hash);
  base += (base.find('?') == std::string::npos ? '?' : '&') + parameter;
  return hash == std::string::npos ? base : base + target.substr(hash);
}

// Without PKCE the error replaces the target's own fragment: "/a#top" becomes
// "/a#error=access_denied&...". With PKCE it is also put in the query, where that flow's
// successful answer carries its code.
std::string link_error_target(const std::string& target, bool pkce) {
  const std::string error =
      "error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired";
  return (pkce ? with_query_parameter(target, error) : target.substr(0, target.find('#'))) + "#" + error;
}

}  // namespace

AuthService::Json AuthService::sign_up(const Json& body, const Redirect& redirect_to) {
  const std::string email = required_email(body);
  const auto password = text_field(body, "password");
  if (!password) throw invalid("Signup requires a valid password");
  check_password_strength(*password);
  const json metadata = object_field(body, "data");
  const auto pkce = pkce_challenge(text_field(body, "code_challenge"), text_field(body, "code_challenge_method"));
  const std::string target = config_.redirects.target_for(redirect_to);
  // Hashed before the account lookup, so this work is done whether or not the address is already
  // registered.
  const std::string password_hash = hash_password(*password);

  Transaction transaction(db_);
  if (const auto existing = find_user_by_email(db_, email)) {
    if (!config_.email_confirmation) throw AuthError(422, "user_already_exists", "User already registered");
    // Nothing has been written at this point, so returning without a commit loses nothing. No mail
    // is sent either.
    if (existing->confirmed) return obfuscated_user(email);
    // Not confirmed yet: the owner may have lost the first mail. The stored password stays, so
    // signing up again cannot take over an account somebody else started.
    send_email_link(db_, config_, {existing->id, email, LinkType::signup, target, pkce});
    json user = user_object(db_, existing->id);
    transaction.commit();
    return user;
  }
  // With confirmation off the account is created already confirmed, and the branch below can start
  // a session at once. With it on, the account waits for its link or code and the answer is the
  // user object. Account, mail and session share the transaction, so a failure in a later step
  // leaves no half-made account.
  const std::string id = create_user(
      db_, {.email = email, .password_hash = password_hash, .metadata = metadata,
            .confirmed = !config_.email_confirmation});
  json answer;
  if (config_.email_confirmation) {
    send_email_link(db_, config_, {id, email, LinkType::signup, target, pkce});
    answer = user_object(db_, id);
  } else {
    answer = sessions_.start(db_, id, SignInMethod::password);
  }
  transaction.commit();
  return answer;
}

AuthService::Json AuthService::token(std::string_view grant_type, const Json& body) {
  if (grant_type == "password") return sign_in_with_password(body);
  if (grant_type == "refresh_token") return refresh(body);
  if (grant_type == "pkce") return exchange_code(body);
  throw AuthError(400, "validation_failed",
                  "unsupported_grant_type: use \"password\", \"refresh_token\" or \"pkce\"");
}

AuthService::Json AuthService::sign_in_with_password(const Json& body) {
  const std::string email = normalise_email(text_field(body, "email").value_or(""));
  const std::string password = text_field(body, "password").value_or("");
  if (email.empty() || password.empty()) throw invalid("Sign-in needs an e-mail address and a password");

  Transaction transaction(db_);
  const auto user = find_user_by_email(db_, email);
  // An unknown address is compared against an empty hash rather than refused early, so it gets the
  // same answer as a wrong password. The user-> accesses below depend on password_matches
  // answering false for an empty hash.
  if (!password_matches(user ? user->password_hash : "", password)) {
    throw AuthError(400, "invalid_credentials", "Invalid login credentials");
  }
  // Tested only after the password matched, so the state of an account is told only to someone who
  // knows its password.
  if (!user->confirmed) throw AuthError(400, "email_not_confirmed", "Email not confirmed");
  if (user->banned) throw AuthError(400, "user_banned", "User is banned");
  json session = sessions_.start(db_, user->id, SignInMethod::password);
  transaction.commit();
  return session;
}

// A missing token is passed on as an empty string and left to sessions_.refresh to judge. Of the
// refusals, only the reuse of a spent token is committed before the rethrow; others leave the
// database as it was.
AuthService::Json AuthService::refresh(const Json& body) {
  const std::string token = text_field(body, "refresh_token").value_or("");
  Transaction transaction(db_);
  try {
    json session = sessions_.refresh(db_, token);
    transaction.commit();
    return session;
  } catch (const AuthError& error) {
    // A spent token's reuse ends its session, and that must stand.
    if (error.code() == "refresh_token_already_used") transaction.commit();
    throw;
  }
}

AuthService::Json AuthService::exchange_code(const Json& body) {
  const std::string code = text_field(body, "auth_code").value_or("");
  const std::string verifier = text_field(body, "code_verifier").value_or("");
  if (code.empty() || verifier.empty()) {
    throw invalid("invalid request: both auth code and code verifier should be non-empty");
  }
  Transaction transaction(db_);
  // Deleting and reading in one statement makes the code single-use: of two simultaneous
  // exchanges, only one gets the row. The row exists from the moment the mail is sent, but
  // auth_code_issued_at stays null until the link is followed, so an unfollowed link's code finds
  // nothing here. Freshness is computed by the database clock, the same one that set the issue
  // time.
  const auto flow = db_.exec(
      "delete from auth.flow_state where auth_code = $1 and auth_code_issued_at is not null "
      "returning user_id::text, code_challenge_method, code_challenge, authentication_method, "
      "  (auth_code_issued_at > now() - make_interval(secs => $2::int))::text as fresh",
      {code, std::to_string(pkce_code_lifetime_seconds)});
  if (flow.empty() || !flow.get(0, "user_id")) {
    throw AuthError(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
  }
  if (flow.get(0, "fresh") != "true") {
    transaction.commit();  // the expired flow stays deleted
    throw AuthError(403, "flow_state_expired", "The code has expired; request a new e-mail link");
  }
  const std::string challenge = flow.get(0, "code_challenge").value_or("");
  // pkce_challenge stored the method in lower case, so an exact comparison with "plain" is enough.
  // For "plain" the verifier must equal the challenge itself; otherwise its SHA-256 in base64url
  // must.
  const std::string expected = flow.get(0, "code_challenge_method") == "plain" ? verifier : sha256_base64url(verifier);
  if (!equal_in_constant_time(expected, challenge)) {
    throw AuthError(403, "bad_code_verifier", "code challenge does not match previously saved code verifier");
  }
  const std::string method = flow.get(0, "authentication_method").value_or("");
  // The method names are the flow_method values written by send_email_link. "email/signup" and
  // "email_change" have no case of their own and count as email_link.
  json session = sessions_.start(db_, *flow.get(0, "user_id"),
                                 method == "recovery" ? SignInMethod::recovery
                                 : method == "invite" ? SignInMethod::invite
                                                      : SignInMethod::email_link);
  transaction.commit();
  return session;
}

// Checks run from cheap to costly: header present (401), signature and time, shape of sub, then
// the session and the user in the database (403 for the user). Callers open their Transaction
// first, so these lookups and the work that follows share it. A token without a session_id claim
// skips the session check and yields an empty session_id.
AuthService::SignedIn AuthService::signed_in(const std::optional<std::string>& bearer) {
  if (!bearer || bearer->empty()) {
    throw AuthError(401, "no_authorization", "This endpoint requires a valid Bearer token");
  }
  const auto verified = qm::jwt::verify_hs256(*bearer, config_.jwt_secret, std::chrono::system_clock::now());
  if (!verified.ok()) throw AuthError(403, "bad_jwt", "invalid JWT: " + verified.reason);
  const std::string sub = verified.claims.value("sub", "");
  if (!looks_like_uuid(sub)) throw AuthError(403, "bad_jwt", "invalid claim: missing sub claim");
  const std::string session_id = verified.claims.value("session_id", "");
  if (!session_id.empty()) {
    if (!looks_like_uuid(session_id)) throw AuthError(403, "bad_jwt", "invalid claim: session_id is not a UUID");
    sessions_.require_active(db_, session_id);
  }
  // A signed token can outlive its account, so the user is looked up each time. This is also what
  // lets update_user dereference its own lookup without a test.
  if (!find_user_by_id(db_, sub)) throw AuthError(403, "user_not_found", "User from sub claim in JWT does not exist");
  return {sub, session_id};
}

AuthService::Json AuthService::user(const std::optional<std::string>& bearer) {
  Transaction transaction(db_, true);
  return user_object(db_, signed_in(bearer).user_id);
}

// Password, metadata and address changes share one transaction, so a refusal at a later step, such
// as email_exists, also undoes a password already written by an earlier one.
AuthService::Json AuthService::update_user(const std::optional<std::string>& bearer, const Json& body,
                                           const Redirect& redirect_to) {
  const auto password = text_field(body, "password");
  if (password) check_password_strength(*password);
  const auto new_email = text_field(body, "email");
  // Keeps a request without data from touching the metadata or updated_at, because object_field
  // answers {} in that case too.
  const bool has_data = body.contains("data") && !body["data"].is_null();
  const json metadata = object_field(body, "data");
  const auto pkce = pkce_challenge(text_field(body, "code_challenge"), text_field(body, "code_challenge_method"));

  Transaction transaction(db_);
  const SignedIn caller = signed_in(bearer);
  const auto stored = find_user_by_id(db_, caller.user_id);
  if (password) {
    if (password_matches(stored->password_hash, *password)) {
      throw AuthError(422, "same_password", "New password should be different from the old password.");
    }
    db_.exec("update auth.users set encrypted_password = $2, updated_at = now() where id = $1::uuid",
             {caller.user_id, hash_password(*password)});
  }
  // The merge covers top-level keys: stored {"a":1,"b":2} with sent {"b":null,"c":3} gives
  // {"a":1,"c":3}. jsonb_object_agg yields SQL NULL when no key is left, hence the outer coalesce
  // to '{}'.
  if (has_data) {
    // Keys set to null are removed, as the hosted service does.
    db_.exec(
        "update auth.users set updated_at = now(), raw_user_meta_data = coalesce(("
        "  select jsonb_object_agg(key, value) from jsonb_each(coalesce(raw_user_meta_data, '{}') || $2::jsonb) "
        "  where value <> 'null'::jsonb), '{}') "
        "where id = $1::uuid",
        {caller.user_id, metadata.dump()});
  }
  // Compared in normalised form, so sending the current address in another spelling neither mails
  // anything nor trips the email_exists check on the caller's own account.
  if (new_email && normalise_email(*new_email) != stored->email) {
    const std::string email = normalise_email(*new_email);
    if (!looks_like_email(email)) throw invalid("Unable to validate email address: invalid format");
    if (find_user_by_email(db_, email)) {
      throw AuthError(422, "email_exists", "A user with this email address has already been registered");
    }
    // With confirmation on, the new address only waits in email_change, where spend_email_code
    // looks for it, and the old one stays in force until the mail is answered. With it off,
    // apply_link makes the change at once, as if a link had been followed.
    if (config_.email_confirmation) {
      db_.exec("update auth.users set email_change = $2 where id = $1::uuid", {caller.user_id, email});
      send_email_link(db_, config_,
                      {caller.user_id, email, LinkType::email_change, config_.redirects.target_for(redirect_to), pkce});
    } else {
      apply_link(caller.user_id, email, LinkType::email_change);
    }
  }
  json user = user_object(db_, caller.user_id);
  transaction.commit();
  return user;
}

// An empty scope means global. The scope is settled before the transaction opens, so an unknown
// word is refused without looking at the token.
void AuthService::log_out(const std::optional<std::string>& bearer, std::string_view scope) {
  LogoutScope chosen = LogoutScope::global;
  if (scope == "local") {
    chosen = LogoutScope::local;
  } else if (scope == "others") {
    chosen = LogoutScope::others;
  } else if (!scope.empty() && scope != "global") {
    throw invalid("scope must be \"global\", \"local\" or \"others\"");
  }
  Transaction transaction(db_);
  const SignedIn caller = signed_in(bearer);
  sessions_.end(db_, caller.user_id, caller.session_id, chosen);
  transaction.commit();
}

void AuthService::recover(const Json& body, const Redirect& redirect_to) {
  const std::string email = required_email(body);
  const auto pkce = pkce_challenge(text_field(body, "code_challenge"), text_field(body, "code_challenge_method"));
  Transaction transaction(db_);
  // An unknown address falls through to the same commit and the same empty result, so the caller
  // sees no difference.
  if (const auto user = find_user_by_email(db_, email)) {
    send_email_link(db_, config_, {user->id, email, LinkType::recovery, config_.redirects.target_for(redirect_to), pkce});
  }
  transaction.commit();
}

// Must run in the same transaction that spent the link, so that token and account change together.
// An address change moves both auth.users and the e-mail identity to the recipient; other types
// only mark the present address as confirmed. coalesce keeps the first confirmation time when
// there is one.
SignInMethod AuthService::apply_link(const std::string& user_id, const std::string& recipient, LinkType type) {
  if (type == LinkType::email_change) {
    // The address was free when the mail was sent, but another account may have taken it since.
    // Finding the same user as holder is no conflict.
    if (const auto holder = find_user_by_email(db_, recipient); holder && holder->id != user_id) {
      throw AuthError(422, "email_exists", "A user with this email address has already been registered");
    }
    db_.exec(
        "update auth.users set email = $2, email_change = '', email_change_sent_at = null, "
        "  email_confirmed_at = coalesce(email_confirmed_at, now()), updated_at = now() where id = $1::uuid",
        {user_id, recipient});
    db_.exec(
        "update auth.identities set identity_data = identity_data || jsonb_build_object('email', $2::text), "
        "  updated_at = now() where user_id = $1::uuid and provider = 'email'",
        {user_id, recipient});
    return SignInMethod::email_link;
  }
  // Following any of the service's links proves the address is the user's.
  db_.exec("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), updated_at = now() "
           "where id = $1::uuid",
           {user_id});
  db_.exec(
      "update auth.identities set identity_data = identity_data || '{\"email_verified\": true}'::jsonb "
      "where user_id = $1::uuid and provider = 'email'",
      {user_id});
  switch (type) {
    case LinkType::recovery: return SignInMethod::recovery;
    case LinkType::invite: return SignInMethod::invite;
    default: return SignInMethod::email_link;
  }
}

// The caller is a browser, so an unknown type, an empty token or one that can't be spent is
// answered with a redirect carrying the error rather than an exception. The target is worked out
// first because those answers need it too.
std::string AuthService::verify_link(const std::string& token, const std::string& type, const Redirect& redirect_to) {
  const std::string target = config_.redirects.target_for(redirect_to);
  const bool pkce = token.starts_with("pkce_");
  const auto link_type = link_type_named(type);
  if (!link_type || token.empty()) return link_error_target(target, pkce);

  Transaction transaction(db_);
  const auto spent = spend_email_link(db_, config_, token, *link_type);
  if (!spent) return link_error_target(target, pkce);
  const SignInMethod method = apply_link(spent->user_id, spent->recipient, *link_type);
  // No session starts here. The commit keeps the issue time set by spend_email_link, and the
  // client then trades the code and its verifier for a session through exchange_code.
  if (spent->pkce_code) {
    transaction.commit();
    return with_query_parameter(target, "code=" + qm::net::percent_encode(*spent->pkce_code));
  }
  const json session = sessions_.start(db_, spent->user_id, method);
  transaction.commit();
  // The session travels in the fragment, which browsers don't send to the target's server. The
  // type is repeated as the link spelled it, so "magiclink" stays "magiclink" although it is
  // handled as recovery.
  return target.substr(0, target.find('#')) + "#" + session_parameters(session, type);
}

AuthService::Json AuthService::verify(const Json& body) {
  const auto type = link_type_named(text_field(body, "type").value_or(""));
  if (!type) throw invalid("type must be one of signup, invite, recovery, magiclink, email_change, email");
  const auto token_hash = text_field(body, "token_hash");
  const auto code = text_field(body, "token");
  const std::string email = normalise_email(text_field(body, "email").value_or(""));
  if (!token_hash && (!code || email.empty())) {
    throw invalid("Verify with the token_hash of the e-mail link, or with the e-mail's code and its address");
  }
  Transaction transaction(db_);
  // token_hash is handed over as it came, and spend_email_link hashes it itself, so the field must
  // hold the token from the link and not a digest of it. When both are sent, token_hash wins over
  // the code.
  const auto spent =
      token_hash ? spend_email_link(db_, config_, *token_hash, *type) : spend_email_code(db_, config_, email, *code, *type);
  if (!spent) {
    transaction.commit();  // a wrong code counts towards voiding it
    throw AuthError(403, "otp_expired", "Token has expired or is invalid");
  }
  const SignInMethod method = apply_link(spent->user_id, spent->recipient, *type);
  json session = sessions_.start(db_, spent->user_id, method);
  transaction.commit();
  return session;
}

AuthService::Json AuthService::invite(const std::optional<std::string>& bearer, const Json& body,
                                      const Redirect& redirect_to) {
  // signed_in isn't used because it demands a user id in sub and an existing user; here only a
  // valid signature and the role claim count.
  if (!bearer || bearer->empty()) {
    throw AuthError(401, "no_authorization", "This endpoint requires a valid Bearer token");
  }
  const auto verified = qm::jwt::verify_hs256(*bearer, config_.jwt_secret, std::chrono::system_clock::now());
  if (!verified.ok()) throw AuthError(403, "bad_jwt", "invalid JWT: " + verified.reason);
  if (verified.claims.value("role", "") != "service_role") throw AuthError(403, "not_admin", "User not allowed");

  const std::string email = required_email(body);
  const json metadata = object_field(body, "data");
  Transaction transaction(db_);
  if (find_user_by_email(db_, email)) {
    throw AuthError(422, "email_exists", "A user with this email address has already been registered");
  }
  const std::string id = create_user(db_, {.email = email, .metadata = metadata, .invited = true});
  // The empty last member means no PKCE challenge, so following an invitation leads straight to a
  // session in the fragment.
  send_email_link(db_, config_, {id, email, LinkType::invite, config_.redirects.target_for(redirect_to), {}});
  json user = user_object(db_, id);
  transaction.commit();
  return user;
}

// Only mailer_autoconfirm depends on the configuration; e-mail is the one provider reported as
// enabled.
AuthService::Json AuthService::settings() const {
  json external = json::object();
  for (const char* provider : {"anonymous_users", "apple", "azure", "bitbucket", "discord", "facebook", "figma",
                               "github", "gitlab", "google", "keycloak", "kakao", "linkedin_oidc", "notion", "phone",
                               "slack_oidc", "spotify", "twitch", "twitter", "workos", "zoom"}) {
    external[provider] = false;
  }
  external["email"] = true;
  return {{"external", external},
          {"disable_signup", false},
          {"mailer_autoconfirm", !config_.email_confirmation},
          {"phone_autoconfirm", false},
          {"sms_provider", ""},
          {"saml_enabled", false}};
}

}  // namespace localbase
