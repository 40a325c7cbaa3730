// REST calls to the local backend with the signed-in user's token.
import { AuthStore } from "../auth/AuthStore";
import { BackendUrlStore, backendAddress } from "./BackendUrlStore";
import { backendErrorMessage } from "./backendError";

// A backend that accepts the connection but never answers must not leave a screen waiting for
// ever; connecting a browser may take a launch and a profile copy, so it gets longer.
export const DEFAULT_TIME_LIMIT_MS = 15_000;

export interface ApiRequestInit extends RequestInit {
  timeLimitMs?: number;
}

export class BackendRequestError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = "BackendRequestError";
  }
}

export async function apiRequest<Answer>(path: string, init: ApiRequestInit = {}): Promise<Answer> {
  const { timeLimitMs = DEFAULT_TIME_LIMIT_MS, ...requestInit } = init;
  const token = AuthStore.getState().session?.access_token;
  const headers = new Headers({ "Content-Type": "application/json" });
  if (token) headers.set("Authorization", `Bearer ${token}`);
  new Headers(requestInit.headers).forEach((value, name) => headers.set(name, value));

  const response = await fetch(backendAddress(BackendUrlStore.getState().baseUrl, path), {
    ...requestInit,
    headers,
    signal: withTimeLimit(requestInit.signal, timeLimitMs, path),
  });
  if (!response.ok) {
    throw new BackendRequestError(backendErrorMessage(response.status, await response.text()), response.status);
  }
  return (await response.json()) as Answer;
}

function withTimeLimit(signal: AbortSignal | null | undefined, timeLimitMs: number, path: string): AbortSignal {
  const controller = new AbortController();
  const timer = setTimeout(
    () => controller.abort(new Error(`The backend did not answer ${path} within ${timeLimitMs / 1000} seconds`)),
    timeLimitMs,
  );
  controller.signal.addEventListener("abort", () => clearTimeout(timer), { once: true });
  if (signal) {
    if (signal.aborted) controller.abort(signal.reason);
    else signal.addEventListener("abort", () => controller.abort(signal.reason), { once: true });
  }
  return controller.signal;
}
