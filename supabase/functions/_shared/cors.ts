// The interface calls the functions from a web view on another origin, so every answer carries
// CORS headers and preflights are answered before anything else.
export const corsHeaders: Record<string, string> = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Methods": "POST, OPTIONS",
  "Access-Control-Allow-Headers":
    "authorization, x-client-info, apikey, content-type, x-retry-count, traceparent, tracestate, baggage, x-region",
  "Access-Control-Max-Age": "86400",
};
