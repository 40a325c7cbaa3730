/*
 * Issues and redeems the one-time token and the typed code of each mail. send_email_link stores
 * only hashes of the two, under the names kind_of gives for the link type, and puts the plain
 * values in the mail. The token lives in auth.one_time_tokens and the code in a column of
 * auth.users, yet both paths end in spend_mail, which clears the pair. None of these functions
 * opens a transaction, so the caller must hold one around the several statements and commit it.
 */
#include "auth/email_links.hpp"

#include "auth/auth_error.hpp"
#include "mailbox/mailbox.hpp"
#include "qm/net/http.hpp"
#include "secrets.hpp"

namespace localbase {
namespace {

constexpr std::string_view pkce_prefix = "pkce_";
constexpr int code_digits = 6;
constexpr int code_failure_limit = 5;

struct LinkKind {
  const char* name;            // in the link's "type"
  // auth.one_time_tokens.token_type, and the auth.users column with the hash of the mail's code
  const char* token_type;
  const char* sent_at_column;  // on auth.users
  const char* flow_method;     // auth.flow_state.authentication_method
  MailKind mail;
};

// signup and invite share a token type and a sent-at column, so for one user the newer of the two
// mails replaces the other's token and code. Their flow_method differs, which lets exchange_code
// tell an invitation apart.
LinkKind kind_of(LinkType type) {
  switch (type) {
    case LinkType::signup:
      return {"signup", "confirmation_token", "confirmation_sent_at", "email/signup", MailKind::confirmation};
    case LinkType::invite:
      return {"invite", "confirmation_token", "confirmation_sent_at", "invite", MailKind::invite};
    case LinkType::recovery:
      return {"recovery", "recovery_token", "recovery_sent_at", "recovery", MailKind::recovery};
    case LinkType::email_change:
      return {"email_change", "email_change_token_new", "email_change_sent_at", "email_change", MailKind::email_change};
  }
  throw std::logic_error("unknown link type");
}

// Mixing in the address ties the code to its recipient: the same six digits mailed to two
// addresses give different hashes. Sender and checker must therefore pass the address in the same
// spelling.
std::string code_hash(const std::string& recipient, const std::string& code) {
  return sha256_hex(recipient + ":" + code);
}

// Whatever way the mail was used, its link and its code are spent together.
void spend_mail(PgConnection& db, const std::string& user_id, const LinkKind& kind) {
  // The column name comes from the fixed table above, never from the request.
  db.exec(std::string("update auth.users set ") + kind.token_type + " = '' where id = $1::uuid", {user_id});
  db.exec("delete from auth.one_time_tokens where user_id = $1::uuid and token_type = $2", {user_id, kind.token_type});
  db.exec("delete from localbase.code_failures where user_id = $1::uuid and token_type = $2",
          {user_id, kind.token_type});
}

}  // namespace

std::optional<LinkType> link_type_named(std::string_view name) {
  if (name == "signup" || name == "email") return LinkType::signup;
  if (name == "invite") return LinkType::invite;
  if (name == "recovery" || name == "magiclink") return LinkType::recovery;
  if (name == "email_change") return LinkType::email_change;
  return std::nullopt;
}

// A missing or empty challenge means no PKCE, and the method is then not looked at. A missing
// method counts as s256, and "S256" is stored as "s256", the form exchange_code relies on. Lengths
// 43 and 128 are both accepted; 43 is what a 32-byte digest takes in unpadded base64url.
std::optional<PkceChallenge> pkce_challenge(const std::optional<std::string>& challenge,
                                            const std::optional<std::string>& method) {
  if (!challenge || challenge->empty()) return std::nullopt;
  std::string lower = method.value_or("s256");
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower != "s256" && lower != "plain") {
    throw AuthError(400, "validation_failed", "code_challenge_method must be \"s256\" or \"plain\"");
  }
  if (challenge->size() < 43 || challenge->size() > 128) {
    throw AuthError(400, "validation_failed", "code_challenge must be 43 to 128 characters long");
  }
  return PkceChallenge{*challenge, lower};
}

void send_email_link(PgConnection& db, const AuthConfig& config, const LinkRequest& request) {
  const LinkKind kind = kind_of(request.type);
  // The prefix is part of the token and of its hash, so spend_email_link and verify_link can
  // recognise a PKCE link from the token alone.
  const std::string token = (request.pkce ? std::string(pkce_prefix) : std::string()) + random_token(32);
  // One row exists per user and token type. A repeated mail overwrites it, which ends the earlier
  // link and restarts the expiry through created_at.
  db.exec(
      "insert into auth.one_time_tokens (id, user_id, token_type, token_hash, relates_to, created_at, updated_at) "
      "values ($1::uuid, $2::uuid, $3, $4, $5, now(), now()) "
      "on conflict (user_id, token_type) do update set token_hash = excluded.token_hash, "
      "  relates_to = excluded.relates_to, created_at = excluded.created_at, updated_at = excluded.updated_at",
      {random_uuid(), request.user_id, kind.token_type, sha256_hex(token), request.recipient});
  const std::string code = random_digits(code_digits);
  // The column names come from the fixed table above, never from the request.
  db.exec(std::string("update auth.users set ") + kind.sent_at_column + " = now(), " + kind.token_type +
              " = $2 where id = $1::uuid",
          {request.user_id, code_hash(request.recipient, code)});
  // A new code starts with a clean count; otherwise failures against the previous code would void
  // it early.
  db.exec("delete from localbase.code_failures where user_id = $1::uuid and token_type = $2",
          {request.user_id, kind.token_type});
  if (request.pkce) {
    db.exec("delete from auth.flow_state where user_id = $1::uuid and authentication_method = $2",
            {request.user_id, kind.flow_method});
    // The code is made now, but auth_code_issued_at is left out and stays null. Until the link is
    // followed, exchange_code doesn't accept it.
    db.exec(
        "insert into auth.flow_state (id, user_id, auth_code, code_challenge_method, code_challenge, provider_type, "
        "  authentication_method, created_at, updated_at) "
        "values ($1::uuid, $2::uuid, $3, $4, $5, 'email', $6, now(), now())",
        {random_uuid(), request.user_id, random_uuid(), request.pkce->method, request.pkce->challenge,
         kind.flow_method});
  }
  const std::string link = config.public_url + "/auth/v1/verify?token=" + qm::net::percent_encode(token) +
                           "&type=" + kind.name + "&redirect_to=" + qm::net::percent_encode(request.redirect_to);
  deliver_mail(db, Mail{request.recipient, kind.mail, link, code});
}

std::optional<SpentLink> spend_email_link(PgConnection& db, const AuthConfig& config, const std::string& token,
                                          LinkType type) {
  const LinkKind kind = kind_of(type);
  // Hash, type and age are tested in the delete itself, so two simultaneous uses can't both
  // succeed. A token that is too old is not matched and its row remains.
  const auto spent = db.exec(
      "delete from auth.one_time_tokens "
      "where token_hash = $1 and token_type = $2 "
      "  and created_at > (now() - make_interval(secs => $3::int))::timestamp "
      "returning user_id::text, relates_to",
      {sha256_hex(token), kind.token_type, std::to_string(config.email_link_expiry)});
  if (spent.empty()) return std::nullopt;
  SpentLink link{spent.get(0, "user_id").value_or(""), spent.get(0, "relates_to").value_or(""), std::nullopt};
  spend_mail(db, link.user_id, kind);
  if (token.starts_with(pkce_prefix)) {
    // Marks the user's newest flow of this kind as issued, which starts the 300 seconds that
    // exchange_code allows.
    const auto flow = db.exec(
        "update auth.flow_state set auth_code_issued_at = now(), updated_at = now() "
        "where id = (select id from auth.flow_state where user_id = $1::uuid and authentication_method = $2 "
        "            order by created_at desc limit 1) "
        "returning auth_code",
        {link.user_id, kind.flow_method});
    if (flow.empty()) return std::nullopt;
    link.pkce_code = flow.get(0, "auth_code");
  }
  return link;
}

std::optional<SpentLink> spend_email_code(PgConnection& db, const AuthConfig& config, const std::string& email,
                                          const std::string& code, LinkType type) {
  const LinkKind kind = kind_of(type);
  // An address change sends its code to the new address, which is not the account's yet.
  const std::string who =
      type == LinkType::email_change ? "lower(u.email_change) = lower($1)" : "lower(u.email) = lower($1)";
  const auto found = db.exec(std::string("select u.id::text as id, u.") + kind.token_type + " as code_hash, (u." +
                                 kind.sent_at_column + " > now() - make_interval(secs => $2::int))::text as fresh " +
                                 "from auth.users u where " + who,
                             {email, std::to_string(config.email_link_expiry)});
  if (found.empty()) return std::nullopt;
  const std::string user_id = found.get(0, "id").value_or("");
  const std::string stored = found.get(0, "code_hash").value_or("");
  // An empty hash means the code was used or voided, and a stale one has expired. Both leave
  // before the comparison and so add nothing to the failure count.
  if (stored.empty() || found.get(0, "fresh") != "true") return std::nullopt;
  if (!equal_in_constant_time(code_hash(email, code), stored)) {
    const auto failures = db.exec(
        "insert into localbase.code_failures (user_id, token_type, failures) values ($1::uuid, $2, 1) "
        "on conflict (user_id, token_type) do update set failures = localbase.code_failures.failures + 1 "
        "returning failures",
        {user_id, kind.token_type});
    // The count includes the failure just stored: the first wrong code returns 1, and the fifth
    // returns 5 and blanks the hash, so even the right code fails afterwards. The link's token
    // sits in its own table and keeps working.
    if (std::stoi(failures.scalar()) >= code_failure_limit) {
      db.exec(std::string("update auth.users set ") + kind.token_type + " = '' where id = $1::uuid", {user_id});
    }
    return std::nullopt;
  }
  spend_mail(db, user_id, kind);
  return SpentLink{user_id, email, std::nullopt};
}

}  // namespace localbase
