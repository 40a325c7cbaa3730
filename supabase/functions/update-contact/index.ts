// update-contact: renames one of the caller's contacts.
import { callAsCaller } from "../_shared/database.ts";
import { optionalString, requireString } from "../_shared/http.ts";
import { serveFunction } from "../_shared/serve.ts";

serveFunction((req, body) =>
  callAsCaller(req, "update_contact", {
    contact_id: requireString(body, "contactId"),
    nickname: optionalString(body, "nickname"),
  })
);
