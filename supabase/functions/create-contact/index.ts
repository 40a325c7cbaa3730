// create-contact: adds an address to the caller's contacts and invites its owner when nobody has
// an account with it yet.
import { adminClient, callAsCaller, callerClient } from "../_shared/database.ts";
import { optionalString, requireString } from "../_shared/http.ts";
import { serveFunction } from "../_shared/serve.ts";

// E-mail links come back into the desktop application.
const inviteRedirect = "quillomark://auth/callback";

type CreatedContact = Record<string, unknown> & { id: string; contact_email: string; invite_due: boolean };

serveFunction(async (req, body) => {
  const { invite_due: inviteDue, ...contact } = await callAsCaller<CreatedContact>(req, "create_contact", {
    email: requireString(body, "email"),
    nickname: optionalString(body, "nickname"),
  });
  if (!inviteDue) return { ...contact, invite_sent: false };

  const { error } = await adminClient().auth.admin.inviteUserByEmail(contact.contact_email, {
    redirectTo: inviteRedirect,
  });
  if (error) {
    // The contact stands; only the e-mail is missing, which the answer says.
    console.error("Invitation failed:", error.message);
    return { ...contact, invite_sent: false };
  }
  // The invitation made the account, and with it the contact's link to it: answer the row as it
  // is now.
  const { data: linked } = await callerClient(req).from("contacts").select("*").eq("id", contact.id)
    .maybeSingle();
  return { ...(linked ?? contact), invite_sent: true };
});
