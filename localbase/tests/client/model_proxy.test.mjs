// The model proxy as localbase runs it: its own loopback port, the Anthropic address and key from
// localbase's settings, the fake Anthropic API of testing/fakes behind it.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";
import { localbaseBinary, startLocalbase } from "./harness.mjs";

async function startFakeServices() {
  const binary = process.env.FAKE_SERVICES_BIN;
  if (!binary) throw new Error("FAKE_SERVICES_BIN must name the fake-services executable (ctest sets it)");
  const child = spawn(binary, ["--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => {
      const match = line.match(/listening on (\S+)/);
      if (match) resolve(`http://${match[1]}`);
    });
    child.on("exit", (code) => reject(new Error(`fake-services ended (exit code ${code})`)));
  });
  const control = async (path, body) => {
    const response = await fetch(`${url}/_fake/${path}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    return response.json();
  };
  return { url, control, stop: () => child.kill("SIGTERM") };
}

describe("model proxy", () => {
  let fakes;
  let base;
  let proxyUrl;

  before(async () => {
    fakes = await startFakeServices();
    base = await startLocalbase({
      model_proxy_port: 0,
      anthropic_base_url: fakes.url,
      anthropic_api_key: "sk-ant-from-settings",
    });
    const line = base.transcript.find((text) => text.startsWith("localbase model proxy at "));
    assert.ok(line, `localbase announces the proxy's address:\n${base.transcript.join("\n")}`);
    proxyUrl = line.slice("localbase model proxy at ".length).trim();
  });
  after(async () => {
    await base?.stop();
    fakes?.stop();
  });

  it("answers chat completions on its own port with the key from the settings", async () => {
    assert.match(proxyUrl, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.notEqual(new URL(proxyUrl).port, new URL(base.url).port);
    await fakes.control("replies", {
      service: "anthropic",
      json: { id: "msg_1", model: "claude-sonnet-4-6", content: [{ type: "text", text: "Hello." }],
        stop_reason: "end_turn", usage: { input_tokens: 7, output_tokens: 2 } },
    });
    const response = await fetch(`${proxyUrl}/v1/chat/completions`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer a-user-token", "x-api-key": "sk-caller" },
      body: JSON.stringify({ model: "claude-sonnet-4-6", max_tokens: 4096,
        messages: [{ role: "system", content: "Be brief." }, { role: "user", content: "Hi" }] }),
    });
    assert.equal(response.status, 200);
    const reply = await response.json();
    assert.equal(reply.choices[0].message.content, "Hello.");
    assert.deepEqual(reply.usage, { prompt_tokens: 7, completion_tokens: 2, total_tokens: 9 });

    const [sent] = await fakes.control("requests?service=anthropic");
    const header = (name) => sent.headers.find(([key]) => key.toLowerCase() === name)?.[1];
    assert.equal(header("x-api-key"), "sk-ant-from-settings", "the settings' key, never the caller's");
    assert.equal(header("authorization"), undefined);
    assert.deepEqual(JSON.parse(sent.body).system, "Be brief.");
  });

  it("is not part of the hosted API's port", async () => {
    const response = await fetch(`${base.url}/v1/chat/completions`, { method: "POST", body: "{}" });
    assert.equal(response.status, 404);
  });

  it("tells taskling where it is through print-env, and keeps the key out of the log", async () => {
    assert.ok(!base.transcript.join("\n").includes("sk-ant-from-settings"));
    const folder = await mkdtemp(join(tmpdir(), "localbase-env-"));
    try {
      await writeFile(join(folder, "localbase.json"), JSON.stringify({ port: 54999, model_proxy_port: 54998 }));
      const { stdout } = await promisify(execFile)(localbaseBinary(), ["print-env", "--data-dir", folder]);
      assert.match(stdout, /^RAILWAY_PROXY_URL=http:\/\/127\.0\.0\.1:54998$/m);
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  });
});
