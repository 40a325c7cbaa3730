// update-task: a status change and/or new values for a task's writable columns.
import { callAsCaller } from "../_shared/database.ts";
import { requireString } from "../_shared/http.ts";
import { serveFunction } from "../_shared/serve.ts";

serveFunction((req, body) => {
  const { taskId: _taskId, ...changes } = body;
  return callAsCaller(req, "update_task", { task_id: requireString(body, "taskId"), changes });
});
