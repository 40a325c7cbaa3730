#pragma once
// The e-mails the hosted service would send (sign-up confirmation, password reset, invitation,
// address change), kept in the database instead of being sent. People trying the app open them
// at /_mailbox; tests read the links from there.

#include <optional>
#include <string>

#include "postgres/connection.hpp"

namespace localbase {

enum class MailKind { confirmation, recovery, invite, email_change };

struct Mail {
  std::string recipient;
  MailKind kind;
  std::string link;  // the one link that matters: what the recipient would click
  std::string code;  // the same, as six digits to type instead
};

// Stores the mail with the subject and text the kind calls for. Runs in the caller's transaction,
// so a refused sign-up leaves no mail behind.
void deliver_mail(PgConnection& db, const Mail& mail);

// Every stored mail, newest first, as a JSON array of {id, to, type, subject, text, link, code,
// sent_at};
// only those to `recipient` (any letter case) when given.
[[nodiscard]] std::string mailbox_json(PgConnection& db, const std::optional<std::string>& recipient);

}  // namespace localbase
