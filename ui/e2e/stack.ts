// The whole product on this machine for one test file: a localbase of its own, the interface built
// for it and served over HTTP, and a taskling that accepts localbase's tokens. Everything is
// stopped and removed by `stop`, on every way out.
import { spawn, type ChildProcess } from "node:child_process";
import { createReadStream } from "node:fs";
import { mkdir, mkdtemp, rm, stat, writeFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { createInterface } from "node:readline";
import { build } from "vite";
// The localbase suites' harness: the same start, mailbox and link helpers for every client test.
import { freePort, startLocalbase } from "../../localbase/tests/client/harness.mjs";

export { followLink, latestMail, uniqueEmail } from "../../localbase/tests/client/harness.mjs";

const uiFolder = resolve(import.meta.dirname, "..");

export interface Localbase {
  url: string;
  anonKey: string;
  jwtSecret: string;
  stop(): Promise<unknown>;
}

export interface Stack {
  localbase: Localbase;
  appUrl: string;
  dist: string;
  tasklingUrl: string;
  tasklingOutput: string[];
  stop(): Promise<void>;
}

function requiredBinary(name: "LOCALBASE_BIN" | "TASKLING_BIN"): string {
  const binary = process.env[name];
  if (!binary) throw new Error(`${name} must name the built program (ctest sets it; see ui/CMakeLists.txt)`);
  return binary;
}

// The build settings are the test localbase's: Vite takes VITE_ variables of the environment over
// the env files.
export async function buildInterfaceFor(localbase: Localbase, outDir: string): Promise<void> {
  process.env.VITE_SUPABASE_URL = localbase.url;
  process.env.VITE_SUPABASE_ANON_KEY = localbase.anonKey;
  await build({
    root: uiFolder,
    configFile: join(uiFolder, "vite.config.ts"),
    // Loading the config without writing a bundled copy into ui/node_modules, which the test user
    // may not write to.
    configLoader: "runner",
    cacheDir: process.env.QM_UI_CACHE_DIR,
    logLevel: "warn",
    build: { outDir, emptyOutDir: true },
  });
}

const contentTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export async function serveFolder(folder: string): Promise<{ url: string; server: Server }> {
  const server = createServer(async (request, response) => {
    const path = new URL(request.url ?? "/", "http://localhost").pathname;
    const file = normalize(join(folder, path === "/" ? "index.html" : decodeURIComponent(path)));
    if (!file.startsWith(folder + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error("not a file");
      response.writeHead(200, { "Content-Type": contentTypes[extname(file)] ?? "application/octet-stream" });
      createReadStream(file).pipe(response);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  return { url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, server };
}

// The user's own Chromium profile in <configHome>/chromium, as taskling finds it on Linux: the
// browser it connects to is launched on a copy of it.
export async function writeBrowserProfile(configHome: string): Promise<void> {
  const userData = join(configHome, "chromium");
  await mkdir(join(userData, "Default"), { recursive: true });
  await writeFile(join(userData, "Local State"), JSON.stringify({ profile: { info_cache: { Default: { name: "Person 1" } } } }));
  await writeFile(join(userData, "Default", "Preferences"), "{}");
}

export async function startTaskling(localbase: Localbase, home: string) {
  await writeBrowserProfile(join(home, ".config"));
  const port: number = await freePort();
  const output: string[] = [];
  const child: ChildProcess = spawn(requiredBinary("TASKLING_BIN"), [], {
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      TMPDIR: process.env.TMPDIR ?? "/tmp",
      HOST: "127.0.0.1",
      WEBSOCKET_PORT: String(port),
      SUPABASE_JWT_SECRET: localbase.jwtSecret,
      TASKLING_RESOURCE_DIR: home,
      // The browser it launches runs headless: the test machine has no display for it.
      QUILLOMARK_TEST_HEADLESS_BROWSER: "1",
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  await new Promise<void>((ready, failed) => {
    for (const stream of [child.stdout, child.stderr]) {
      createInterface({ input: stream! }).on("line", (line) => {
        output.push(line);
        if (line.includes("Application startup complete")) ready();
      });
    }
    child.on("exit", (code) => failed(new Error(`taskling ended (${code}) before it was ready:\n${output.join("\n")}`)));
  });
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((done) => child.on("exit", done));
    child.kill("SIGTERM");
    await ended;
  };
  return { url: `http://127.0.0.1:${port}`, output, stop };
}

export async function startStack(): Promise<Stack> {
  const work = await mkdtemp(join(tmpdir(), "qm-ui-e2e-"));
  const cleanups: (() => Promise<unknown>)[] = [() => rm(work, { recursive: true, force: true })];
  const stop = async () => {
    for (const cleanup of cleanups.reverse()) await cleanup().catch(() => undefined);
  };
  try {
    const localbase: Localbase = await startLocalbase();
    cleanups.push(() => localbase.stop());
    const dist = join(work, "dist");
    await buildInterfaceFor(localbase, dist);
    const site = await serveFolder(dist);
    cleanups.push(() => new Promise((done) => site.server.close(done)));
    const home = join(work, "home");
    await mkdir(home);
    const taskling = await startTaskling(localbase, home);
    cleanups.push(taskling.stop);
    return { localbase, appUrl: site.url, dist, tasklingUrl: taskling.url, tasklingOutput: taskling.output, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
