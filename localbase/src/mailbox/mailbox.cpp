/*
 * Turns a mail into one row of localbase.mailbox and reads the rows back as JSON text. The wording
 * comes from a fixed set of templates chosen by kind, and deliver_mail joins it with the link and
 * the code before a single insert. mailbox_json leaves filtering, ordering and JSON building to
 * PostgreSQL.
 */
#include "mailbox/mailbox.hpp"

namespace localbase {
namespace {

struct Template {
  const char* kind;
  const char* subject;
  const char* text;
};

Template template_for(MailKind kind) {
  switch (kind) {
    case MailKind::confirmation:
      return {"confirmation", "Confirm your sign-up", "Follow this link to confirm your account:"};
    case MailKind::recovery:
      return {"recovery", "Reset your password", "Follow this link to choose a new password:"};
    case MailKind::invite:
      return {"invite", "You have been invited", "You have been invited to Quillomark. Follow this link to accept:"};
    case MailKind::email_change:
      return {"email_change", "Confirm your new e-mail address", "Follow this link to confirm your new address:"};
  }
  // Reached when the value is none of the enumerators, for example after a cast.
  throw std::logic_error("unknown mail kind");
}

}  // namespace

void deliver_mail(PgConnection& db, const Mail& mail) {
  const Template chosen = template_for(mail.kind);
  const std::string body =
      std::string(chosen.text) + "\n\n" + mail.link + "\n\nOr enter this code: " + mail.code + "\n";
  db.exec(
      "insert into localbase.mailbox (recipient, kind, subject, body, link, code) values ($1, $2, $3, $4, $5, $6)",
      {mail.recipient, chosen.kind, chosen.subject, body, mail.link, mail.code});
}

std::string mailbox_json(PgConnection& db, const std::optional<std::string>& recipient) {
  // A null $1 makes the first test true for every row. json_agg over no rows gives null, which
  // coalesce turns into '[]', so callers can parse the result even when nothing matches.
  return db
      .exec(
          "select coalesce(json_agg(json_build_object('id', m.id, 'to', m.recipient, 'type', m.kind, "
          "  'subject', m.subject, 'text', m.body, 'link', m.link, 'code', m.code, 'sent_at', m.sent_at) order by m.id desc), "
          "  '[]')::text "
          "from localbase.mailbox m where $1::text is null or lower(m.recipient) = lower($1)",
          {recipient})
      .scalar();
}

}  // namespace localbase
