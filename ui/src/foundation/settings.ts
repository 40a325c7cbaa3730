// Build settings, fixed when the interface is built (the Vite env files of ui/; ./qm run writes
// this machine's localbase values into ui/.env.local).

const setting = (value: string | undefined): string => (value ?? "").trim();

export const buildSettings = {
  supabaseUrl: setting(import.meta.env.VITE_SUPABASE_URL),
  supabaseAnonKey: setting(import.meta.env.VITE_SUPABASE_ANON_KEY),
  // Given to taskling as RAILWAY_PROXY_URL; empty when the build has no model proxy.
  railwayProxyUrl: setting(import.meta.env.VITE_RAILWAY_PROXY_URL),
  updateFeedUrl: setting(import.meta.env.VITE_UPDATE_FEED_URL),
  updatePublicKey: setting(import.meta.env.VITE_UPDATE_PUBKEY),
} as const;
