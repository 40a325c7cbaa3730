// Tokens as the project's secret signs them, for tests that need one the server would never hand
// out (already expired, or made for another object).
import { createHmac } from "node:crypto";

export function signToken(claims, secret) {
  const part = (value) => Buffer.from(JSON.stringify(value)).toString("base64url");
  const unsigned = `${part({ alg: "HS256", typ: "JWT" })}.${part(claims)}`;
  return `${unsigned}.${createHmac("sha256", secret).update(unsigned).digest("base64url")}`;
}
