import { describe, expect, it } from "vitest";
import { parseAuthCallback } from "./authCallback";

describe("parseAuthCallback", () => {
  it.each([
    {
      case: "tokens in the fragment",
      link: "quillomark://auth/callback#access_token=a.b.c&refresh_token=r1&expires_in=3600&token_type=bearer&type=signup",
      expected: { kind: "tokens", accessToken: "a.b.c", refreshToken: "r1", recovery: false },
    },
    {
      case: "tokens without a type",
      link: "quillomark://auth/callback#access_token=a&refresh_token=r",
      expected: { kind: "tokens", accessToken: "a", refreshToken: "r", recovery: false },
    },
    {
      case: "a reset link",
      link: "quillomark://auth/callback#access_token=a&refresh_token=r&type=recovery",
      expected: { kind: "tokens", accessToken: "a", refreshToken: "r", recovery: true },
    },
    { case: "a code in the query", link: "quillomark://auth/callback?code=xyz", expected: { kind: "code", code: "xyz" } },
    {
      case: "a code before a fragment without both tokens",
      link: "quillomark://auth/callback?code=xyz#access_token=only",
      expected: { kind: "code", code: "xyz" },
    },
    { case: "a code after the fragment is not a query", link: "quillomark://auth/callback#x=1?code=xyz", expected: null },
    { case: "an error fragment", link: "quillomark://auth/callback#error=access_denied&error_description=expired", expected: null },
    { case: "no fragment nor query", link: "quillomark://auth/callback", expected: null },
    { case: "another scheme", link: "https://auth/callback#access_token=a&refresh_token=r", expected: null },
    { case: "another path of ours", link: "quillomark://tasks/1#access_token=a&refresh_token=r", expected: null },
    { case: "junk", link: "\u0000\uffff%%%", expected: null },
    { case: "the empty text", link: "", expected: null },
    {
      case: "a huge fragment",
      link: `quillomark://auth/callback#access_token=${"a".repeat(70_000)}&refresh_token=r`,
      expected: null,
    },
  ])("$case", ({ link, expected }) => {
    expect(parseAuthCallback(link)).toEqual(expected);
  });
});
