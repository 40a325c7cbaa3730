/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_SUPABASE_URL?: string;
  readonly VITE_SUPABASE_ANON_KEY?: string;
  readonly VITE_RAILWAY_PROXY_URL?: string;
  readonly VITE_UPDATE_FEED_URL?: string;
  readonly VITE_UPDATE_PUBKEY?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
