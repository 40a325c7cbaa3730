import { describe, expect, it } from "vitest";
import { localMailboxAddress } from "./hostedClient";

describe("localMailboxAddress", () => {
  it.each([
    { url: "http://127.0.0.1:54321", expected: "http://127.0.0.1:54321/_mailbox" },
    { url: "http://localhost:54321/", expected: "http://localhost:54321/_mailbox" },
    { url: "http://127.1.2.3:80", expected: "http://127.1.2.3/_mailbox" },
    { url: "http://[::1]:54321", expected: "http://[::1]:54321/_mailbox" },
    { url: "https://abcd.supabase.co", expected: null },
    { url: "http://127.0.0.1.example.com", expected: null },
    { url: "not a url", expected: null },
    { url: "", expected: null },
  ])("$url", ({ url, expected }) => {
    expect(localMailboxAddress(url)).toBe(expected);
  });
});
