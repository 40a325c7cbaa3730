import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startScriptedBackend, type ScriptedBackend } from "../../testing/scriptedBackend";
import { AuthStore } from "../auth/AuthStore";
import { apiRequest } from "./apiRequest";
import { BackendUrlStore } from "./BackendUrlStore";
import { backendErrorMessage } from "./backendError";

describe("backendErrorMessage", () => {
  it.each([
    { case: "detail wins", status: 500, body: '{"detail":"Browser did not start","message":"other"}', expected: "Browser did not start" },
    { case: "message when no detail", status: 400, body: '{"message":"Bad profile"}', expected: "Bad profile" },
    { case: "blank detail falls to message", status: 400, body: '{"detail":"  ","message":"Bad"}', expected: "Bad" },
    { case: "non-text detail is not used", status: 422, body: '{"detail":[{"loc":["body"]}]}', expected: '{"detail":[{"loc":["body"]}]}' },
    { case: "neither: the whole body", status: 401, body: '{"error":"Missing auth token"}', expected: '{"error":"Missing auth token"}' },
    { case: "empty body", status: 502, body: "", expected: "HTTP 502" },
    { case: "HTML body", status: 500, body: "<html><body>oops</body></html>", expected: "<html><body>oops</body></html>" },
    { case: "JSON array", status: 500, body: '["detail"]', expected: '["detail"]' },
    { case: "JSON text", status: 500, body: '"detail"', expected: '"detail"' },
  ])("$case", ({ status, body, expected }) => {
    expect(backendErrorMessage(status, body)).toBe(expected);
  });
});

describe("apiRequest against a real HTTP server", () => {
  let backend: ScriptedBackend;
  beforeAll(async () => {
    backend = await startScriptedBackend();
  });
  afterAll(() => backend.close());
  beforeEach(() => {
    backend.requests.length = 0;
  });

  it.each(["", "/"])("reaches the same path whether the base URL ends with %j or not", async (suffix) => {
    BackendUrlStore.getState().setBaseUrl(backend.url + suffix);
    backend.answer("GET /chrome/status", { body: { connected: true } });
    await expect(apiRequest("/chrome/status")).resolves.toEqual({ connected: true });
    expect(backend.requests.map((request) => request.path)).toEqual(["/chrome/status"]);
  });

  it("sends JSON and the session's token, with the caller's headers last", async () => {
    BackendUrlStore.getState().setBaseUrl(backend.url);
    AuthStore.setState({ session: { access_token: "token-123" } as never });
    backend.answer("POST /chrome/connect", { body: {} });
    await apiRequest("/chrome/connect", { method: "POST", body: "{}", headers: { "X-Extra": "yes", "Content-Type": "text/plain" } });
    const [request] = backend.requests;
    expect(request?.headers.authorization).toBe("Bearer token-123");
    expect(request?.headers["content-type"]).toBe("text/plain");
    expect(request?.headers["x-extra"]).toBe("yes");
  });

  it("sends no Authorization header without a session, and JSON even on GET", async () => {
    BackendUrlStore.getState().setBaseUrl(backend.url);
    backend.answer("GET /health", { body: { status: "ok" } });
    await apiRequest("/health");
    expect(backend.requests[0]?.headers.authorization).toBeUndefined();
    expect(backend.requests[0]?.headers["content-type"]).toBe("application/json");
  });

  it("fails with the backend's detail, and with the whole of a long non-JSON body", async () => {
    BackendUrlStore.getState().setBaseUrl(backend.url);
    backend.answer("GET /chrome/profiles", { status: 500, body: { detail: "No browser found" } });
    await expect(apiRequest("/chrome/profiles")).rejects.toThrow("No browser found");
    const longBody = "x".repeat(200_000);
    backend.answer("GET /chrome/status", { status: 500, text: longBody });
    await expect(apiRequest("/chrome/status")).rejects.toThrow(longBody);
  });

  it("gives up on a backend that never answers", async () => {
    BackendUrlStore.getState().setBaseUrl(backend.url);
    backend.answer("GET /health", { hang: true });
    await expect(apiRequest("/health", { timeLimitMs: 200 })).rejects.toThrow(
      "The backend did not answer /health within 0.2 seconds",
    );
  });
});

describe("BackendUrlStore", () => {
  it("stores the address as typed and uses it at once", () => {
    BackendUrlStore.getState().setBaseUrl("http://127.0.0.1:9000/");
    expect(BackendUrlStore.getState().baseUrl).toBe("http://127.0.0.1:9000/");
    expect(localStorage.getItem("backend_url")).toBe("http://127.0.0.1:9000/");
  });
});

describe("BackendUrlStore at page load", () => {
  it.each([
    { stored: null, expected: "http://localhost:8765" },
    { stored: "", expected: "http://localhost:8765" },
    { stored: "http://127.0.0.1:9999", expected: "http://127.0.0.1:9999" },
  ])("stored $stored gives $expected", async ({ stored, expected }) => {
    if (stored !== null) localStorage.setItem("backend_url", stored);
    vi.resetModules();
    const { BackendUrlStore: fresh } = await import("./BackendUrlStore");
    expect(fresh.getState().baseUrl).toBe(expected);
  });
});
