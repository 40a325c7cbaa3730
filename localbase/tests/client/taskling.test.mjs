// taskling, started with localbase's secret, accepts the access tokens localbase issues: the
// whole sign-in → backend path with nothing faked.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { freePort, signedInUser, startLocalbase } from "./harness.mjs";

const taskling = process.env.TASKLING_BIN;

function startTaskling(secret, port) {
  const child = spawn(taskling, [], {
    env: { ...process.env, SUPABASE_JWT_SECRET: secret, WEBSOCKET_PORT: String(port), HOST: "127.0.0.1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const ready = new Promise((resolve, reject) => {
    const output = [];
    for (const stream of [child.stdout, child.stderr]) {
      createInterface({ input: stream }).on("line", (line) => {
        output.push(line);
        if (line.includes("Application startup complete")) resolve();
      });
    }
    child.on("exit", (code) => reject(new Error(`taskling ended (${code}):\n${output.join("\n")}`)));
  });
  return { child, ready };
}

describe("taskling with localbase's secret", { skip: !taskling || !existsSync(taskling) ? "TASKLING_BIN is not built" : false }, () => {
  let base;
  let backend;
  let port;
  before(async () => {
    base = await startLocalbase();
    port = await freePort();
    backend = startTaskling(base.jwtSecret, port);
    await backend.ready;
  });
  after(async () => {
    backend?.child.kill("SIGTERM");
    await base?.stop();
  });

  it("accepts a signed-in user's token and refuses others", async () => {
    const user = await signedInUser(base, "backend");
    const forged = `${user.session.access_token.slice(0, -4)}AAAA`;
    const status = async (token) => {
      const headers = token ? { Authorization: `Bearer ${token}` } : {};
      return (await fetch(`http://127.0.0.1:${port}/chrome/status`, { headers })).status;
    };
    // Whatever /chrome/status answers behind the check, a refused token gets 401 from the check.
    assert.notEqual(await status(user.session.access_token), 401);
    assert.equal(await status(forged), 401);
    assert.equal(await status(base.anonKey), 401, "the anon key is not a user");
    assert.equal(await status(undefined), 401);
  });
});
