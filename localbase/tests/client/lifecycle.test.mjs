// The data folder's life: first start, a second localbase refused, a restart that keeps the data
// and applies nothing twice, and the settings handed to the rest of the system.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { chmod, mkdtemp, readdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { clientFor, localbaseBinary, signedInUser, startLocalbase } from "./harness.mjs";

const run = promisify(execFile);

function finish(child) {
  return new Promise((resolve) => {
    let output = "";
    child.stdout.on("data", (chunk) => { output += chunk; });
    child.stderr.on("data", (chunk) => { output += chunk; });
    child.on("exit", (code) => resolve({ code, output }));
  });
}

describe("the data folder", () => {
  let base;
  before(async () => { base = await startLocalbase(); });
  after(async () => { await base?.stop(); });

  it("refuses a second localbase on the same folder, naming the first", async () => {
    const second = spawn(localbaseBinary(), ["--data-dir", base.dataDir, "--port", "0"]);
    const { code, output } = await finish(second);
    assert.equal(code, 1);
    assert.match(output, /another localbase \(process \d+\) is already using the data folder/);
    const { error } = await clientFor(base).auth.signInWithPassword({ email: "a@b.cd", password: "whatever" });
    assert.equal(error?.code, "invalid_credentials", "the first one still serves");
  });

  it("leaves the folder exactly as it was when it refuses to start", async () => {
    // What a start could touch before it asks for the lock: the folder's mode, the entries in it,
    // the settings (rewritten when a key is missing) and the lock file.
    const snapshot = async () => {
      const entries = {};
      for (const name of (await readdir(base.dataDir)).sort()) {
        const info = await stat(join(base.dataDir, name));
        entries[name] = { mode: info.mode, content: info.isFile() ? await readFile(join(base.dataDir, name), "utf8") : null };
      }
      return { mode: (await stat(base.dataDir)).mode, entries };
    };
    // A folder made reachable for another user (as root does for PostgreSQL's system user), and
    // settings that lack a key the start would fill in.
    await chmod(base.dataDir, 0o711);
    const settingsFile = join(base.dataDir, "localbase.json");
    const { email_link_expiry: _, ...settings } = JSON.parse(await readFile(settingsFile, "utf8"));
    await writeFile(settingsFile, JSON.stringify(settings));
    const before = await snapshot();

    const { code } = await finish(spawn(localbaseBinary(), ["--data-dir", base.dataDir, "--port", "0"]));
    assert.equal(code, 1);
    assert.deepEqual(await snapshot(), before);
    const { error } = await clientFor(base).auth.signInWithPassword({ email: "a@b.cd", password: "whatever" });
    assert.equal(error?.code, "invalid_credentials", "the first one still serves");
  });

  it("keeps the secret out of its log", () => {
    assert.ok(base.transcript.length > 0);
    assert.ok(!base.transcript.join("\n").includes(base.jwtSecret));
  });

  it("prints the settings the interface and taskling need, without starting", async () => {
    const folder = await mkdtemp(join(tmpdir(), "localbase-env-"));
    try {
      await writeFile(join(folder, "localbase.json"), JSON.stringify({ port: 54999 }));
      const { stdout } = await run(localbaseBinary(), ["print-env", "--data-dir", folder]);
      const printed = Object.fromEntries(stdout.trim().split("\n").map((line) => line.split(/=(.*)/s).slice(0, 2)));
      const settings = JSON.parse(await readFile(join(folder, "localbase.json"), "utf8"));
      assert.equal(printed.SUPABASE_URL, "http://127.0.0.1:54999");
      assert.equal(printed.SUPABASE_ANON_KEY, settings.anon_key);
      assert.equal(printed.SUPABASE_JWT_SECRET, settings.jwt_secret);
      assert.ok(!Object.values(printed).includes(settings.service_role_key), "the service key stays in the folder");
      assert.ok(!existsSync(join(folder, "postgres")), "printing starts nothing");

      await writeFile(join(folder, "localbase.json"), JSON.stringify({ ...settings, port: 0 }));
      await assert.rejects(run(localbaseBinary(), ["print-env", "--data-dir", folder]), /set "port" or "public_url"/);
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  });

  it("restarts on the same folder with its accounts and without applying scripts again", async () => {
    const user = await signedInUser(base, "keeper");
    const stopped = await base.stop({ keepData: true });
    assert.equal(stopped.code, 0, "a signal stops it cleanly");

    base = await startLocalbase({}, { dataDir: base.dataDir });
    assert.ok(!base.transcript.some((line) => line.includes("Applied ")), base.transcript.join("\n"));
    const { error } = await clientFor(base).auth.signInWithPassword({ email: user.email, password: user.password });
    assert.equal(error, null);
    const settings = JSON.parse(await readFile(join(base.dataDir, "localbase.json"), "utf8"));
    assert.equal(settings.jwt_secret, base.jwtSecret);
  });
});
