import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../testing/fakeShell";
import { startScriptedBackend, type ScriptedBackend } from "../../testing/scriptedBackend";
import type { ChildEvent } from "../shell/childProcess";

// A loopback port where nothing listens: the health check is refused, as with no backend.
const NO_BACKEND = "http://127.0.0.1:9";

async function freshLauncher() {
  vi.resetModules();
  return import("./launcher");
}

// The shell starts the child and then streams what the test scripts on the child's channel.
function shellWithChild(script: (emit: (event: ChildEvent) => void) => void, pid = 777): FakeShell {
  const shell = installFakeShell();
  shell.handle("get_app_pid", () => 4242);
  shell.handle("plugin:shell|kill", () => null);
  shell.handle("plugin:shell|spawn", (args) => {
    const channel = String(args.onEvent);
    setTimeout(() => script((event) => shell.emit(channel, event)));
    return pid;
  });
  return shell;
}

describe("ensureBackend", () => {
  it.each<{ case: string; events: ChildEvent[]; outcome: string | null }>([
    {
      case: "the readiness line on standard output",
      events: [{ event: "Stdout", payload: "INFO: Application startup complete." }],
      outcome: null,
    },
    {
      case: "the readiness line in a log line on standard error",
      events: [
        { event: "Stderr", payload: "2026-12-15 12:00:00,001 [app.main] INFO: starting" },
        { event: "Stderr", payload: "2026-12-15 12:00:00,002 [app.main] INFO: Application startup complete" },
      ],
      outcome: null,
    },
    {
      case: "an exit before the line",
      events: [{ event: "Terminated", payload: { code: 1, signal: null } }],
      outcome: "Backend exited with code 1",
    },
    {
      case: "an end by a signal",
      events: [{ event: "Terminated", payload: { code: null, signal: 9 } }],
      outcome: "Backend exited with code null",
    },
    { case: "an error of the child", events: [{ event: "Error", payload: "read failed" }], outcome: "read failed" },
    {
      case: "only the first outcome counts",
      events: [
        { event: "Stdout", payload: "Application startup complete" },
        { event: "Terminated", payload: { code: 1, signal: null } },
      ],
      outcome: null,
    },
  ])("settles on $case", async ({ events, outcome }) => {
    const shell = shellWithChild((emit) => events.forEach(emit));
    const { ensureBackend } = await freshLauncher();
    const started = ensureBackend(NO_BACKEND);
    if (outcome === null) await expect(started).resolves.toBeUndefined();
    else await expect(started).rejects.toThrow(outcome);
    const spawn = shell.calls.find((call) => call.command === "plugin:shell|spawn");
    expect(spawn?.args).toMatchObject({ program: "binaries/taskling", args: ["--parent-pid", "4242"] });
  });

  it("fails with the shell's error when the spawn is refused", async () => {
    const shell = installFakeShell();
    shell.handle("get_app_pid", () => 4242);
    shell.handle("plugin:shell|spawn", () => {
      throw "Program binaries/taskling is not allowed";
    });
    const { ensureBackend } = await freshLauncher();
    await expect(ensureBackend(NO_BACKEND)).rejects.toThrow("Program binaries/taskling is not allowed");
  });

  it("starts nothing outside the shell", async () => {
    const { ensureBackend } = await freshLauncher();
    await expect(ensureBackend(NO_BACKEND)).resolves.toBeUndefined();
  });

  describe("with a backend already answering", () => {
    let backend: ScriptedBackend;
    beforeAll(async () => {
      backend = await startScriptedBackend();
      backend.answer("GET /health", { body: { status: "ok" } });
    });
    afterAll(() => backend.close());
    beforeEach(() => {
      backend.requests.length = 0;
    });

    it.each(["", "/"])("spawns nothing (base URL ending %j)", async (suffix) => {
      const shell = shellWithChild(() => undefined);
      const { ensureBackend } = await freshLauncher();
      await ensureBackend(backend.url + suffix);
      expect(shell.calls).toEqual([]);
      expect(backend.requests.map((request) => [request.path, request.headers.authorization])).toEqual([
        ["/health", undefined],
      ]);
    });
  });
});

describe("restartBackend", () => {
  it("kills the backend it started, ignoring a failed kill, then starts a new one", async () => {
    let spawned = 0;
    const shell = shellWithChild((emit) => {
      spawned += 1;
      emit({ event: "Stdout", payload: "Application startup complete" });
    }, 500);
    shell.handle("plugin:shell|kill", () => {
      throw "child 500 is not running";
    });
    const { restartBackend } = await freshLauncher();
    await restartBackend(NO_BACKEND);
    await restartBackend(NO_BACKEND);
    expect(spawned).toBe(2);
    expect(shell.calls.filter((call) => call.command === "plugin:shell|kill").map((call) => call.args)).toEqual([
      { pid: 500 },
    ]);
  });
});
