// risk-score: {"score", "notes"} for an instruction's wording.
import { callAsCaller } from "../_shared/database.ts";
import { requireString } from "../_shared/http.ts";
import { serveFunction } from "../_shared/serve.ts";

serveFunction((req, body) => callAsCaller(req, "risk_score", { instruction: requireString(body, "instruction") }));
