// What the model proxy adds to a model call: the same chat request (a system text, a question and
// a 100 KB screenshot) sent through localbase's proxy to the fake Anthropic API of testing/fakes,
// and the translated request sent to that fake directly. Each call opens its own connection, as
// the backend's calls do. Medians in ms; overhead is the difference.
//   LOCALBASE_BIN=... FAKE_SERVICES_BIN=... node bench/localbase/model_proxy_bench.mjs
import { spawn } from "node:child_process";
import { request } from "node:http";
import { performance } from "node:perf_hooks";
import { createInterface } from "node:readline";
import { startLocalbase } from "../../localbase/tests/client/harness.mjs";

const rounds = Number(process.env.BENCH_ROUNDS ?? 200);

function median(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function post(url, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const outgoing = request(url, { method: "POST", agent: false, headers: { "content-type": "application/json", ...headers } },
      (response) => {
        response.resume();
        response.on("end", () => (response.statusCode === 200 ? resolve() : reject(new Error(`${url}: ${response.statusCode}`))));
      });
    outgoing.on("error", reject);
    outgoing.end(body);
  });
}

// The two ways alternate call by call, so a change in the machine's load hits both alike.
async function timedPairs(first, second) {
  const samples = [[], []];
  for (let i = 0; i < rounds; i += 1) {
    for (const [index, action] of [first, second].entries()) {
      const begin = performance.now();
      await action();
      samples[index].push(performance.now() - begin);
    }
  }
  return samples;
}

const fakes = spawn(process.env.FAKE_SERVICES_BIN, ["--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
const fakesUrl = await new Promise((resolve) => createInterface({ input: fakes.stdout }).on("line", (line) => {
  const match = line.match(/listening on (\S+)/);
  if (match) resolve(`http://${match[1]}`);
}));
const base = await startLocalbase({ anthropic_base_url: fakesUrl, anthropic_api_key: "sk-bench" });
try {
  const proxyUrl = base.transcript.find((line) => line.startsWith("localbase model proxy at ")).split(" at ")[1].trim();
  const reply = { id: "msg", model: "claude-sonnet-4-6", content: [{ type: "text", text: "{\"action\": \"click\"}" }],
    stop_reason: "end_turn", usage: { input_tokens: 1500, output_tokens: 20 } };
  await fetch(`${fakesUrl}/_fake/replies`, { method: "POST", body: JSON.stringify({ service: "anthropic", json: reply, times: 0 }) });

  const screenshot = Buffer.alloc(75 * 1024, 7).toString("base64");
  const chat = JSON.stringify({ model: "claude-sonnet-4-6", max_tokens: 4096, messages: [
    { role: "system", content: "You are a browser agent." },
    { role: "user", content: [{ type: "text", text: "Current page state" },
      { type: "image_url", image_url: { url: `data:image/png;base64,${screenshot}`, detail: "auto" } }] }] });
  const direct = JSON.stringify({ model: "claude-sonnet-4-6", max_tokens: 4096, system: "You are a browser agent.",
    messages: [{ role: "user", content: [{ type: "text", text: "Current page state" },
      { type: "image", source: { type: "base64", media_type: "image/png", data: screenshot } }] }] });

  const [throughProxy, upstreamOnly] = await timedPairs(
    () => post(`${proxyUrl}/v1/chat/completions`, chat),
    () => post(`${fakesUrl}/v1/messages`, direct, { "x-api-key": "sk-bench" }));
  console.log(JSON.stringify({
    rounds,
    through_proxy_median_ms: Number(median(throughProxy).toFixed(3)),
    upstream_direct_median_ms: Number(median(upstreamOnly).toFixed(3)),
    proxy_overhead_median_ms: Number((median(throughProxy) - median(upstreamOnly)).toFixed(3)),
  }, null, 2));
} finally {
  await base.stop();
  fakes.kill("SIGTERM");
}
