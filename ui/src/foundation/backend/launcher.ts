// Starts taskling as a child of the desktop shell unless a backend already answers.
import { buildSettings } from "../settings";
import { inShell } from "../shell/bridge";
import type { ChildProcess } from "../shell/childProcess";
import { getAppPid } from "../shell/native";
import { backendAddress } from "./BackendUrlStore";

export const READINESS_TEXT = "Application startup complete";
const BACKEND_PROGRAM = "binaries/taskling";
// Timeline marks of the start, read by the shell benchmark.
export const BACKEND_SPAWN_MARK = "qm:backend-spawn";
export const BACKEND_READY_MARK = "qm:backend-ready";
// Long enough for a loaded machine; a port held by something that never answers must not hold
// the start back for ever.
const HEALTH_TIME_LIMIT_MS = 3_000;

// The backend this page started, until a restart replaces it; the shell kills it when it exits.
let startedBackend: ChildProcess | null = null;

async function backendAnswers(baseUrl: string): Promise<boolean> {
  try {
    const response = await fetch(backendAddress(baseUrl, "/health"), {
      signal: AbortSignal.timeout(HEALTH_TIME_LIMIT_MS),
    });
    return response.ok;
  } catch {
    return false;
  }
}

// Settles when the backend wrote its readiness line, or fails when it ended or could not start.
// There is deliberately no time limit: a slow start is still a start.
export async function ensureBackend(baseUrl: string): Promise<void> {
  if (await backendAnswers(baseUrl)) return;
  if (!inShell()) return;

  const shellPid = await getAppPid();
  const { spawnSidecar } = await import("../shell/childProcess");
  const environment = buildSettings.railwayProxyUrl ? { RAILWAY_PROXY_URL: buildSettings.railwayProxyUrl } : undefined;

  await new Promise<void>((resolve, reject) => {
    let settled = false;
    const settle = (failure?: Error) => {
      if (settled) return;
      settled = true;
      if (failure) {
        reject(failure);
      } else {
        performance.mark(BACKEND_READY_MARK);
        resolve();
      }
    };
    performance.mark(BACKEND_SPAWN_MARK);
    spawnSidecar(BACKEND_PROGRAM, ["--parent-pid", String(shellPid)], { env: environment }, (event) => {
      switch (event.event) {
        case "Stdout":
        case "Stderr":
          if (event.payload.includes(READINESS_TEXT)) settle();
          break;
        case "Terminated":
          settle(new Error(`Backend exited with code ${event.payload.code ?? "null"}`));
          break;
        case "Error":
          settle(new Error(event.payload));
          break;
      }
    }).then(
      (child) => {
        startedBackend = child;
      },
      (failure: unknown) => settle(failure instanceof Error ? failure : new Error(String(failure))),
    );
  });
}

export async function restartBackend(baseUrl: string): Promise<void> {
  if (startedBackend) {
    const previous = startedBackend;
    startedBackend = null;
    // An old backend that is already gone is just as good.
    await previous.kill().catch(() => undefined);
  }
  await ensureBackend(baseUrl);
}
