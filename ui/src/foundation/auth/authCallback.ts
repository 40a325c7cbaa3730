// What an e-mail link brings back through "quillomark://auth/callback": tokens in the fragment
// (implicit flow) or a one-time code in the query.

export type AuthCallback =
  | { kind: "tokens"; accessToken: string; refreshToken: string; recovery: boolean }
  | { kind: "code"; code: string };

// Far above any real callback; a longer link is junk and is not parsed at all.
const LONGEST_CALLBACK = 64 * 1024;
const CALLBACK_PREFIX = "quillomark://auth/callback";

export function parseAuthCallback(link: string): AuthCallback | null {
  if (typeof link !== "string" || link.length > LONGEST_CALLBACK || !link.startsWith(CALLBACK_PREFIX)) return null;
  const hashAt = link.indexOf("#");
  if (hashAt >= 0) {
    const fragment = new URLSearchParams(link.slice(hashAt + 1));
    const accessToken = fragment.get("access_token");
    const refreshToken = fragment.get("refresh_token");
    if (accessToken && refreshToken) {
      return { kind: "tokens", accessToken, refreshToken, recovery: fragment.get("type") === "recovery" };
    }
  }
  const beforeFragment = hashAt >= 0 ? link.slice(0, hashAt) : link;
  const queryAt = beforeFragment.indexOf("?");
  if (queryAt < 0) return null;
  const code = new URLSearchParams(beforeFragment.slice(queryAt + 1)).get("code");
  return code ? { kind: "code", code } : null;
}
