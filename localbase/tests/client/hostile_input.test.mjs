// localbase as an attacker or a careless client meets it, with only the public anon key: JSON
// nested far too deep in every place that reads JSON, and requests the HTTP layer refuses itself.
// The process must come out unharmed and every refusal must be readable by a page.
import assert from "node:assert/strict";
import { connect } from "node:net";
import { after, before, describe, it } from "node:test";
import { startLocalbase, uniqueEmail } from "./harness.mjs";

const depth = 100_000;
const deep = "[".repeat(depth) + "]".repeat(depth);

// Sends bytes as they are on a fresh connection and reads everything until the server closes.
function rawExchange(base, bytes) {
  const { hostname, port } = new URL(base.url);
  return new Promise((resolve, reject) => {
    const socket = connect(Number(port), hostname);
    let answer = "";
    socket.on("data", (chunk) => { answer += chunk.toString("latin1"); });
    socket.on("close", () => resolve(answer));
    socket.on("error", (error) => (answer ? resolve(answer) : reject(error)));
    socket.write(bytes);
  });
}

function parseAnswer(text) {
  const [head, ...rest] = text.split("\r\n\r\n");
  const [statusLine, ...lines] = head.split("\r\n");
  const headers = Object.fromEntries(lines.map((line) => {
    const colon = line.indexOf(":");
    return [line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim()];
  }));
  return { status: Number(statusLine.split(" ")[1]), headers, body: rest.join("\r\n\r\n") };
}

describe("hostile input", () => {
  let base;
  before(async () => { base = await startLocalbase(); });
  after(async () => { await base?.stop(); });

  async function assertStillServes() {
    const response = await fetch(`${base.url}/auth/v1/health`, { headers: { apikey: base.anonKey } });
    assert.equal(response.status, 200, "localbase still answers");
  }

  it("refuses JSON nested a hundred thousand levels deep wherever it reads JSON, and keeps serving", async () => {
    const tooDeep = /deeper than 128 levels/;
    const cases = [
      { where: "a table insert", path: "/rest/v1/contacts", body: `{"nickname":${deep}}`, code: "PGRST102", says: tooDeep },
      { where: "an rpc argument", path: "/rest/v1/rpc/create_contact", body: `{"email":${deep}}`, code: "PGRST102",
        says: tooDeep },
      { where: "the sign-up data", path: "/auth/v1/signup",
        body: `{"email":"${uniqueEmail("deep")}","password":"long enough","data":${deep}}`, code: "bad_json", says: tooDeep },
      // Found by the fuzz target: the parser reports this number apart from its syntax errors.
      { where: "a number beyond a double's range", path: "/rest/v1/contacts", body: `{"nickname":1e999}`,
        code: "PGRST102", says: /number overflow/ },
    ];
    for (const c of cases) {
      const response = await fetch(`${base.url}${c.path}`, {
        method: "POST",
        headers: { apikey: base.anonKey, Authorization: `Bearer ${base.anonKey}`, "Content-Type": "application/json" },
        body: c.body,
      });
      const answer = await response.json();
      assert.equal(response.status, 400, c.where);
      assert.equal(answer.code, c.code, c.where);
      assert.match(JSON.stringify(answer), c.says, c.where);
      assert.equal(response.headers.get("access-control-allow-origin"), "*", c.where);
      await assertStillServes();
    }
  });

  it("ignores a change-stream frame nested too deep and answers the next one", async () => {
    const socket = new WebSocket(`${base.url.replace("http", "ws")}/realtime/v1/websocket?apikey=${base.anonKey}&vsn=2.0.0`);
    const frames = [];
    socket.onmessage = (message) => frames.push(JSON.parse(message.data));
    await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
    try {
      socket.send(`[null,"1","phoenix","heartbeat",${deep}]`);
      socket.send(JSON.stringify([null, "2", "phoenix", "heartbeat", {}]));
      const deadline = Date.now() + 10_000;
      while (frames.length === 0 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
      assert.deepEqual(frames, [[null, "2", "phoenix", "phx_reply", { status: "ok", response: {} }]]);
    } finally {
      socket.close();
    }
    await assertStillServes();
  });

  it("gives the answers its HTTP layer writes itself the cross-origin headers of the routes' answers", async () => {
    const route = await fetch(`${base.url}/auth/v1/health`,
      { headers: { apikey: base.anonKey, Origin: "http://localhost:1420" } });
    const expected = {
      "access-control-allow-origin": route.headers.get("access-control-allow-origin"),
      "access-control-expose-headers": route.headers.get("access-control-expose-headers"),
    };
    assert.equal(expected["access-control-allow-origin"], "*");
    assert.match(expected["access-control-expose-headers"], /content-range/);

    const origin = "Origin: http://localhost:1420\r\n";
    const cases = [
      { label: "not HTTP", bytes: "NOT HTTP AT ALL\r\n\r\n", status: 400, detail: "Malformed HTTP request" },
      { label: "a malformed length", status: 400, detail: "Malformed HTTP request",
        bytes: `POST /rest/v1/contacts HTTP/1.1\r\nHost: x\r\n${origin}Content-Length: abc\r\n\r\n` },
      { label: "headers too large", status: 431, detail: "Request headers are too large",
        bytes: `GET /rest/v1/contacts HTTP/1.1\r\nHost: x\r\n${origin}X-Filler: ${"a".repeat(20_000)}\r\n\r\n` },
      { label: "a body too large", status: 413, detail: "Request body is too large",
        bytes: `POST /rest/v1/contacts HTTP/1.1\r\nHost: x\r\n${origin}Content-Length: ${17 * 1024 * 1024}\r\n\r\n{` },
    ];
    for (const c of cases) {
      const answer = parseAnswer(await rawExchange(base, c.bytes));
      assert.equal(answer.status, c.status, c.label);
      assert.deepEqual(JSON.parse(answer.body), { detail: c.detail }, c.label);
      for (const [name, value] of Object.entries(expected)) assert.equal(answer.headers[name], value, `${c.label}: ${name}`);
    }
    await assertStillServes();
  });
});
