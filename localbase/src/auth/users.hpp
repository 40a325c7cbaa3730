#pragma once
// Accounts in auth.users and auth.identities, stored the way the hosted sign-in service stores
// them (so the migrations' triggers and row rules see the same rows), and the user object its
// client reads.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "postgres/connection.hpp"

namespace localbase {

struct StoredUser {
  std::string id;
  std::string email;
  std::string password_hash;  // empty for an invited user who has not chosen one
  bool confirmed = false;
  bool banned = false;
};

// Addresses are kept trimmed and in lower case; this is the form to compare and store.
[[nodiscard]] std::string normalise_email(std::string_view email);
// An address of the form the hosted service accepts, at most 255 characters: a local part of
// letters, digits and .!#$%&'*+/=?^_`{|}~- before one '@', then a domain of dot-separated labels of
// letters, digits and inner hyphens, each at most 63 long. Markup, quotes, blanks and non-ASCII
// letters are refused.
[[nodiscard]] bool looks_like_email(std::string_view email);

[[nodiscard]] std::optional<StoredUser> find_user_by_email(PgConnection& db, const std::string& email);
[[nodiscard]] std::optional<StoredUser> find_user_by_id(PgConnection& db, const std::string& id);

struct NewUser {
  std::string email;                       // normalised
  std::optional<std::string> password_hash;
  nlohmann::json metadata = nlohmann::json::object();
  bool confirmed = false;
  bool invited = false;
};
// Inserts the account and its e-mail identity; returns the new id.
[[nodiscard]] std::string create_user(PgConnection& db, const NewUser& user);

// The user object of the client (id, aud, role, email, timestamps, metadata, identities…).
[[nodiscard]] nlohmann::json user_object(PgConnection& db, const std::string& id);

}  // namespace localbase
