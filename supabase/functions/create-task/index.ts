// create-task: the caller writes a task, addressed to one of their contacts (or to nobody).
import { callAsCaller } from "../_shared/database.ts";
import { HttpError, optionalString, requireString } from "../_shared/http.ts";
import { serveFunction } from "../_shared/serve.ts";

serveFunction((req, body) => {
  const images = body.imageAttachments ?? null;
  if (images !== null && !Array.isArray(images)) {
    throw new HttpError(400, '"imageAttachments" must be a list of {"path", "name"}');
  }
  return callAsCaller(req, "create_task", {
    instruction: requireString(body, "instruction"),
    description: optionalString(body, "description"),
    actor_contact_id: optionalString(body, "actorContactId"),
    image_attachments: images,
  });
});
