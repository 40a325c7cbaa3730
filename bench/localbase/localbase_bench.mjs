// localbase's speed as the interface feels it: start on an existing data folder until ready,
// password sign-in, and a select of 200 tasks through the hosted-service client. Medians in ms.
//   LOCALBASE_BIN=<build>/localbase/localbase node bench/localbase/localbase_bench.mjs (./qm bench runs it)
import { spawn } from "node:child_process";
import { performance } from "node:perf_hooks";
import { createInterface } from "node:readline";
import { callEdgeFunction, clientFor, localbaseBinary, signedInUser, startLocalbase } from "../../localbase/tests/client/harness.mjs";

const rounds = Number(process.env.BENCH_ROUNDS ?? 30);
const starts = Number(process.env.BENCH_STARTS ?? 5);

function median(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

async function timed(times, action) {
  const samples = [];
  for (let i = 0; i < times; i += 1) {
    const begin = performance.now();
    await action();
    samples.push(performance.now() - begin);
  }
  return samples;
}

// Spawn to "ready" on a folder that already has its cluster and schema, then a clean stop.
async function startToReady(dataDir) {
  const begin = performance.now();
  const child = spawn(localbaseBinary(), ["--data-dir", dataDir], { stdio: ["ignore", "pipe", "ignore"] });
  await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => { if (line.startsWith("localbase ready")) resolve(); });
    child.on("exit", (code) => reject(new Error(`localbase ended with ${code} before it was ready`)));
  });
  const elapsed = performance.now() - begin;
  const exited = new Promise((resolve) => child.on("exit", resolve));
  child.kill("SIGTERM");
  await exited;
  return elapsed;
}

let base = await startLocalbase();
try {
  const user = await signedInUser(base, "bench");
  const { data: self } = await user.client.from("contacts")
    .insert({ owner_id: user.id, contact_email: user.email, is_self: true, contact_user_id: user.id }).select().single();
  for (let i = 0; i < 200; i += 1) {
    const made = await callEdgeFunction(base, "create-task",
      { instruction: `Task number ${i}`, description: "bench", actorContactId: self.id }, user.session.access_token);
    if (made.status !== 200) throw new Error(`create-task answered ${made.status}`);
  }

  const select = await timed(rounds, async () => {
    const { data, error } = await user.client.from("tasks").select("*").order("created_at", { ascending: false });
    if (error || data.length !== 200) throw new Error(`select failed: ${error?.message ?? data.length}`);
  });
  const signIn = await timed(rounds, async () => {
    const { error } = await clientFor(base).auth.signInWithPassword({ email: user.email, password: user.password });
    if (error) throw error;
  });

  await base.stop({ keepData: true });
  const start = [];
  for (let i = 0; i < starts; i += 1) start.push(await startToReady(base.dataDir));
  base = await startLocalbase({}, { dataDir: base.dataDir });

  console.log(JSON.stringify({
    select_200_tasks_median_ms: Number(median(select).toFixed(2)),
    sign_in_median_ms: Number(median(signIn).toFixed(2)),
    start_existing_folder_to_ready_median_ms: Number(median(start).toFixed(1)),
    rounds,
    starts,
  }, null, 2));
} finally {
  await base.stop();
}
