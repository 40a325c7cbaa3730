// A real localbase for a test file: a fresh temporary data folder, a free port, its settings,
// and helpers to act through the unmodified hosted-service client.
import { spawn } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { createClient } from "@supabase/supabase-js";

export const redirectTarget = "http://localhost:3000/welcome";

export function localbaseBinary() {
  const binary = process.env.LOCALBASE_BIN;
  if (!binary) throw new Error("LOCALBASE_BIN must name the localbase executable (ctest sets it)");
  return binary;
}

// Lines of a child's output until one matches, or the child ends (then the error has its output).
function waitForLine(child, pattern, transcript) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on("line", (line) => {
      transcript.push(line);
      const match = line.match(pattern);
      if (match) resolve(match);
    });
    child.on("exit", (code) =>
      reject(new Error(`localbase ended (exit code ${code}) before it was ready:\n${transcript.join("\n")}`)));
  });
}

export async function startLocalbase(settings = {}, { dataDir } = {}) {
  const folder = dataDir ?? (await mkdtemp(join(tmpdir(), "localbase-test-")));
  const settingsFile = join(folder, "localbase.json");
  if (!dataDir) {
    await writeFile(settingsFile, JSON.stringify({
      port: 0,
      model_proxy_port: 0,
      postgres_durable: false,
      redirect_urls: ["quillomark://auth/callback", redirectTarget],
      ...settings,
    }));
  }
  const child = spawn(localbaseBinary(), ["--data-dir", folder], { stdio: ["ignore", "pipe", "pipe"] });
  const transcript = [];
  child.stderr.on("data", (chunk) => {
    transcript.push(chunk.toString().trimEnd());
    if (process.env.LOCALBASE_TEST_LOG) process.stderr.write(chunk);
  });
  const [, url] = await waitForLine(child, /^localbase ready at (\S+)/, transcript);
  const stored = JSON.parse(await readFile(settingsFile, "utf8"));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return {
    url,
    dataDir: folder,
    anonKey: stored.anon_key,
    serviceRoleKey: stored.service_role_key,
    jwtSecret: stored.jwt_secret,
    transcript,
    exited,
    // Stops the server; removes the data folder unless told to keep it for a restart.
    async stop({ keepData = false } = {}) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const result = await exited;
      if (!keepData) await rm(folder, { recursive: true, force: true });
      return result;
    },
  };
}

// A client as the interface makes it, without storage or timers so tests stay in control.
export function clientFor(base, { flowType = "implicit", key = base.anonKey } = {}) {
  return createClient(base.url, key, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, flowType },
  });
}

export async function mailsTo(base, address) {
  const response = await fetch(`${base.url}/_mailbox?format=json&to=${encodeURIComponent(address)}`);
  if (!response.ok) throw new Error(`mailbox answered ${response.status}`);
  return response.json();
}

export async function latestMail(base, address) {
  const [mail] = await mailsTo(base, address);
  if (!mail) throw new Error(`no e-mail to ${address} in the mailbox`);
  return mail;
}

// Opens an e-mail link as a browser would and answers where it was sent, with the parameters of
// the fragment and of the query.
export async function followLink(link) {
  const response = await fetch(link, { redirect: "manual" });
  if (response.status !== 303) throw new Error(`the link answered ${response.status}, not a 303 redirect`);
  const location = response.headers.get("location");
  const hash = location.indexOf("#");
  const beforeHash = hash < 0 ? location : location.slice(0, hash);
  const query = beforeHash.includes("?") ? beforeHash.slice(beforeHash.indexOf("?") + 1) : "";
  return {
    location,
    fragment: Object.fromEntries(new URLSearchParams(hash < 0 ? "" : location.slice(hash + 1))),
    query: Object.fromEntries(new URLSearchParams(query)),
  };
}

let userCounter = 0;
export function uniqueEmail(label) {
  userCounter += 1;
  return `${label}-${process.pid}-${userCounter}@example.com`;
}

// A confirmed, signed-in user: sign-up, the confirmation link from the mailbox, then a session.
export async function signedInUser(base, label, { name } = {}) {
  const email = uniqueEmail(label);
  const password = `pw-${label}-secret`;
  const client = clientFor(base);
  const { error } = await client.auth.signUp({ email, password, options: { data: name ? { name } : {} } });
  if (error) throw error;
  await followLink((await latestMail(base, email)).link);
  const { data, error: signInError } = await client.auth.signInWithPassword({ email, password });
  if (signInError) throw signInError;
  return { client, email, password, id: data.user.id, session: data.session };
}

// The interface's server-function call: a plain POST with the key and the bearer token.
export async function callEdgeFunction(base, name, body, token) {
  const headers = { "Content-Type": "application/json", apikey: base.anonKey };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(`${base.url}/functions/v1/${name}`, {
    method: "POST",
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let parsed = null;
  if (text !== "") {
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = { error: text };
    }
  }
  return { status: response.status, body: parsed, headers: response.headers };
}

export function claimsOf(token) {
  return JSON.parse(Buffer.from(token.split(".")[1], "base64url").toString("utf8"));
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}
