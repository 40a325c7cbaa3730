/*
 * Reads and creates accounts and checks the form of e-mail addresses. Both lookups share one
 * column list and one conversion to StoredUser, differing only in their conditions, while the
 * client's user object is assembled as JSON by a single query. Creating an account writes two
 * rows, one for the user and one for the e-mail identity.
 */
#include "auth/users.hpp"

#include <algorithm>
#include <cctype>

#include "qm/bounded_json.hpp"
#include "secrets.hpp"

namespace localbase {
namespace {

// Ends in a space so that a "where" clause can be appended. The booleans are cast to text because
// stored_user compares them with "true"; a null banned_until makes the comparison null, which
// coalesce turns into not banned.
constexpr const char* stored_user_columns =
    "select u.id::text, u.email, coalesce(u.encrypted_password, '') as password_hash, "
    "  (u.email_confirmed_at is not null)::text as confirmed, "
    "  coalesce(u.banned_until > now(), false)::text as banned "
    "from auth.users u ";

// Uses the first row only. Null texts become empty strings, so callers see an empty password_hash
// for an account without a password.
std::optional<StoredUser> stored_user(const PgResult& result) {
  if (result.empty()) return std::nullopt;
  return StoredUser{result.get(0, "id").value_or(""), result.get(0, "email").value_or(""),
                    result.get(0, "password_hash").value_or(""), result.get(0, "confirmed") == "true",
                    result.get(0, "banned") == "true"};
}

}  // namespace

std::string normalise_email(std::string_view email) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!email.empty() && blank(static_cast<unsigned char>(email.front()))) email.remove_prefix(1);
  while (!email.empty() && blank(static_cast<unsigned char>(email.back()))) email.remove_suffix(1);
  std::string lower(email);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool looks_like_email(std::string_view email) {
  constexpr std::string_view local_symbols = ".!#$%&'*+/=?^_`{|}~-";
  const auto alphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  const auto at = email.find('@');
  // Splitting at the first '@' also refuses a second one: in "a@b@c" the domain is "b@c", and '@'
  // is not allowed in a label.
  if (email.size() > 255 || at == 0 || at == std::string_view::npos) return false;
  const std::string_view local = email.substr(0, at);
  if (!std::all_of(local.begin(), local.end(),
                   [&](char c) { return alphanumeric(c) || local_symbols.find(c) != std::string_view::npos; })) {
    return false;
  }
  std::string_view domain = email.substr(at + 1);
  // Takes one label per round. For "mail.example" it checks "mail", drops five characters with the
  // dot, then checks "example", which fills the rest and ends the loop. A trailing dot leaves an
  // empty rest, which is refused; label.empty() must be tested first because front() and back()
  // need a character.
  while (true) {
    const std::string_view label = domain.substr(0, domain.find('.'));
    if (label.empty() || label.size() > 63 || !alphanumeric(label.front()) || !alphanumeric(label.back()) ||
        !std::all_of(label.begin(), label.end(), [&](char c) { return alphanumeric(c) || c == '-'; })) {
      return false;
    }
    if (label.size() == domain.size()) return true;
    domain.remove_prefix(label.size() + 1);
  }
}

// Both sides are lowered, so a row stored in mixed case is found too. Single sign-on accounts are
// skipped here but not in find_user_by_id; deleted ones are skipped in both.
std::optional<StoredUser> find_user_by_email(PgConnection& db, const std::string& email) {
  return stored_user(db.exec(std::string(stored_user_columns) +
                                 "where lower(u.email) = lower($1) and u.is_sso_user = false and u.deleted_at is null",
                             {email}));
}

std::optional<StoredUser> find_user_by_id(PgConnection& db, const std::string& id) {
  return stored_user(
      db.exec(std::string(stored_user_columns) + "where u.id = $1::uuid and u.deleted_at is null", {id}));
}

// The id is made here because both inserts need it. No transaction is opened, so the caller must
// hold one if a failing second insert is to undo the first.
std::string create_user(PgConnection& db, const NewUser& user) {
  const std::string id = random_uuid();
  // A "case" without "else" yields null: an invited, unconfirmed user gets invited_at but no
  // email_confirmed_at.
  db.exec(
      "insert into auth.users (instance_id, id, aud, role, email, encrypted_password, email_confirmed_at, invited_at, "
      "  raw_app_meta_data, raw_user_meta_data, created_at, updated_at, is_anonymous) "
      "values ('00000000-0000-0000-0000-000000000000', $1::uuid, 'authenticated', 'authenticated', $2, $3, "
      "  case when $4::boolean then now() end, case when $5::boolean then now() end, "
      "  '{\"provider\": \"email\", \"providers\": [\"email\"]}'::jsonb, $6::jsonb, now(), now(), false)",
      {id, user.email, user.password_hash, user.confirmed ? "true" : "false", user.invited ? "true" : "false",
       user.metadata.dump()});
  // The identity uses the user's own id as provider_id and as "sub". The casts inside
  // jsonb_build_object tell PostgreSQL the parameter types, which it cannot infer from a function
  // that takes any type.
  db.exec(
      "insert into auth.identities (provider_id, user_id, identity_data, provider, last_sign_in_at, created_at, "
      "  updated_at) "
      "values ($1::uuid::text, $1::uuid, jsonb_build_object('sub', $1::uuid::text, 'email', $2::text, "
      "  'email_verified', $3::boolean, "
      "  'phone_verified', false), 'email', now(), now(), now())",
      {id, user.email, user.confirmed ? "true" : "false"});
  return id;
}

// The result is handed to the client, so any key added here becomes visible there; the password
// hash is not among them. json_agg gives null over no rows, hence the coalesce to an empty array.
nlohmann::json user_object(PgConnection& db, const std::string& id) {
  const auto result = db.exec(
      "select json_build_object("
      "  'id', u.id, 'aud', coalesce(u.aud, 'authenticated'), 'role', coalesce(u.role, 'authenticated'), "
      "  'email', coalesce(u.email, ''), 'email_confirmed_at', u.email_confirmed_at, "
      "  'phone', coalesce(u.phone, ''), 'confirmation_sent_at', u.confirmation_sent_at, "
      "  'confirmed_at', u.confirmed_at, 'recovery_sent_at', u.recovery_sent_at, 'invited_at', u.invited_at, "
      "  'new_email', nullif(u.email_change, ''), 'email_change_sent_at', u.email_change_sent_at, "
      "  'last_sign_in_at', u.last_sign_in_at, "
      "  'app_metadata', coalesce(u.raw_app_meta_data, '{}'::jsonb), "
      "  'user_metadata', coalesce(u.raw_user_meta_data, '{}'::jsonb), "
      "  'identities', coalesce((select json_agg(json_build_object("
      "      'identity_id', i.id, 'id', i.provider_id, 'user_id', i.user_id, 'identity_data', i.identity_data, "
      "      'provider', i.provider, 'last_sign_in_at', i.last_sign_in_at, 'created_at', i.created_at, "
      "      'updated_at', i.updated_at, 'email', i.email) order by i.created_at) "
      "    from auth.identities i where i.user_id = u.id), '[]'::json), "
      "  'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', u.is_anonymous)::text as object "
      "from auth.users u where u.id = $1::uuid",
      {id});
  // Callers are expected to pass the id of an existing user, so a missing row counts as a
  // programming error, not as a failed sign-in.
  if (result.empty()) throw std::logic_error("user " + id + " vanished while answering for it");
  return qm::bounded_json::parse(result.scalar());
}

}  // namespace localbase
