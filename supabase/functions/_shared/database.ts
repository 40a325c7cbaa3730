import { createClient, type SupabaseClient } from "npm:@supabase/supabase-js@2.120.0";
import { HttpError } from "./http.ts";

function setting(name: string): string {
  const value = Deno.env.get(name);
  if (!value) throw new Error(`The function's environment lacks ${name}`);
  return value;
}

const clientOptions = { auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false } };

// A client that acts as the caller: the caller's own token goes with every request, so the
// database applies that user's row rules and auth.uid() is the caller.
export function callerClient(req: Request): SupabaseClient {
  const authorization = req.headers.get("Authorization");
  if (!authorization || !/^Bearer\s+\S+/i.test(authorization)) {
    throw new HttpError(401, "Sign in first: the request has no access token");
  }
  return createClient(setting("SUPABASE_URL"), setting("SUPABASE_ANON_KEY"), {
    ...clientOptions,
    global: { headers: { Authorization: authorization } },
  });
}

// A client with the service key, for the sign-in service's admin interface only.
export function adminClient(): SupabaseClient {
  return createClient(setting("SUPABASE_URL"), setting("SUPABASE_SERVICE_ROLE_KEY"), clientOptions);
}

// The SQL functions raise these SQLSTATEs on purpose (see the migrations); PGRST3xx are the
// gateway's own token errors.
const statusBySqlState: Record<string, number> = {
  "28000": 401,
  "22023": 400,
  "22P02": 400,
  "42501": 403,
  "P0002": 404,
  "23505": 409,
  "55000": 409,
};

type PostgrestFailure = { code?: string; message?: string; details?: string | null };

export function httpErrorFrom(failure: PostgrestFailure): HttpError {
  const code = failure.code ?? "";
  const status = statusBySqlState[code] ?? (code.startsWith("PGRST3") ? 401 : undefined);
  if (status !== undefined) return new HttpError(status, failure.message ?? "Request refused");
  console.error("Unexpected database failure:", code, failure.message, failure.details ?? "");
  return new HttpError(500, "The database could not complete the request; try again later");
}

// Calls one SQL function as the caller and returns its answer.
export async function callAsCaller<T>(req: Request, fn: string, args: Record<string, unknown>): Promise<T> {
  const { data, error } = await callerClient(req).rpc(fn, args);
  if (error) throw httpErrorFrom(error);
  return data as T;
}
