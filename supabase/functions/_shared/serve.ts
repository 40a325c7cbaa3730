import { corsHeaders } from "./cors.ts";
import { errorResponse, HttpError, jsonResponse, readJsonObject } from "./http.ts";

type Handler = (req: Request, body: Record<string, unknown>) => Promise<unknown>;

// Serves one server function: CORS preflight, POST with a JSON object, the handler's answer as
// JSON, and every failure as {"error": text} with a fitting status.
export function serveFunction(handle: Handler): void {
  Deno.serve(async (req) => {
    if (req.method === "OPTIONS") return new Response("ok", { headers: corsHeaders });
    try {
      if (req.method !== "POST") throw new HttpError(405, "Use POST");
      const body = await readJsonObject(req);
      return jsonResponse(await handle(req, body));
    } catch (error) {
      if (error instanceof HttpError) return errorResponse(error);
      console.error("Unexpected failure:", error);
      return errorResponse(new HttpError(500, "The function failed unexpectedly; try again later"));
    }
  });
}
