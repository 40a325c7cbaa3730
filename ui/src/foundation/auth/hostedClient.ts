// The one client of the hosted service (sign-in, tables, functions, change stream, storage).
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { buildSettings } from "../settings";

export const AUTH_STORAGE_KEY = "rookwise.auth.token";
export const AUTH_CALLBACK_URL = "quillomark://auth/callback";

let client: SupabaseClient | null = null;

// Made on first use so that a build without the service's settings still shows its screens, with
// this message wherever the service is needed.
export function hostedClient(): SupabaseClient {
  if (client) return client;
  const { supabaseUrl, supabaseAnonKey } = buildSettings;
  if (!supabaseUrl || !supabaseAnonKey) {
    throw new Error(
      "This build of Quillomark has no hosted service settings: set VITE_SUPABASE_URL and VITE_SUPABASE_ANON_KEY " +
        "in ui/.env.local (./qm run writes them for localbase) and build again.",
    );
  }
  client = createClient(supabaseUrl, supabaseAnonKey, {
    auth: {
      storageKey: AUTH_STORAGE_KEY,
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
      flowType: "implicit",
    },
  });
  return client;
}

// The mailbox page of localbase, offered only when the service runs on this machine.
export function localMailboxAddress(serviceUrl: string = buildSettings.supabaseUrl): string | null {
  let url: URL;
  try {
    url = new URL(serviceUrl);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  const host = url.hostname.replace(/^\[|\]$/g, "");
  const loopback = host === "localhost" || host === "::1" || /^127(\.\d{1,3}){3}$/.test(host);
  return loopback ? `${url.origin}${url.pathname.replace(/\/$/, "")}/_mailbox` : null;
}
