#pragma once
// The links of the service's e-mails: a one-time token (stored as its SHA-256, valid for the
// configured time, replaced by a newer mail of the same kind, spent on first use) in a URL to
// GET /auth/v1/verify, which then sends the browser to an allowed target with a session. With a
// PKCE challenge the token carries the "pkce_" prefix and verification answers a code instead,
// which only the holder of the matching verifier can exchange for a session.
//
// Each mail also carries a six-digit code for POST /auth/v1/verify with the address: the same
// sign-in typed instead of clicked. Using either spends both; a few wrong codes void the code.

#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_config.hpp"
#include "postgres/connection.hpp"

namespace localbase {

enum class LinkType { signup, invite, recovery, email_change };

// "signup", "invite", "recovery", "email_change"; also "magiclink" and "email", which the client
// may send for links of the recovery and sign-up kinds.
[[nodiscard]] std::optional<LinkType> link_type_named(std::string_view name);

struct PkceChallenge {
  std::string challenge;
  std::string method;  // "s256" or "plain"
};

// Reads code_challenge and code_challenge_method as the client sends them; nothing when there is
// no challenge. Throws AuthError for a challenge with an unknown method.
[[nodiscard]] std::optional<PkceChallenge> pkce_challenge(const std::optional<std::string>& challenge,
                                                          const std::optional<std::string>& method);

struct LinkRequest {
  std::string user_id;
  std::string recipient;  // the address the mail goes to (the new one for an address change)
  LinkType type;
  std::string redirect_to;  // already checked against the allow-list
  std::optional<PkceChallenge> pkce;
};

// Makes the token (and PKCE flow), records the sending time on the user, and stores the mail.
void send_email_link(PgConnection& db, const AuthConfig& config, const LinkRequest& request);

struct SpentLink {
  std::string user_id;
  std::string recipient;
  std::optional<std::string> pkce_code;  // for a PKCE link: the code to hand to the client
};

// Spends a link's token. Nothing when it is unknown, of another kind, used or expired.
[[nodiscard]] std::optional<SpentLink> spend_email_link(PgConnection& db, const AuthConfig& config,
                                                        const std::string& token, LinkType type);

// Spends the code of the newest mail of that kind to `email`. Nothing when it is wrong, used or
// expired; a wrong code is counted, so the caller must commit even then.
[[nodiscard]] std::optional<SpentLink> spend_email_code(PgConnection& db, const AuthConfig& config,
                                                        const std::string& email, const std::string& code,
                                                        LinkType type);

}  // namespace localbase
