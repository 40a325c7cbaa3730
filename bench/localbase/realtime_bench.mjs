// The change stream's delay as a workspace feels it: 50 signed-in clients each hold the
// workspace's channel (four bindings), one requester changes a task addressed to one actor, and
// the actor's and the requester's clients time the event. Reported in ms:
//   commit_to_event: the event's arrival minus the change's capture time in the database (same
//                    clock; the capture stamp has millisecond resolution)
//   request_to_event: the event's arrival minus the start of the update request
//   LOCALBASE_BIN=<build>/localbase/localbase node --experimental-websocket bench/localbase/realtime_bench.mjs
import { performance } from "node:perf_hooks";
import { signedInUser, startLocalbase } from "../../localbase/tests/client/harness.mjs";

const clientCount = Number(process.env.BENCH_CLIENTS ?? 50);
const rounds = Number(process.env.BENCH_ROUNDS ?? 200);

function percentile(samples, fraction) {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(fraction * sorted.length) - 1)];
}

function subscribe(user, onTask) {
  return new Promise((resolve, reject) => {
    user.client.channel("task-changes")
      .on("postgres_changes", { event: "*", schema: "public", table: "tasks", filter: `actor_id=eq.${user.id}` }, onTask)
      .on("postgres_changes", { event: "*", schema: "public", table: "tasks", filter: `requester_id=eq.${user.id}` }, onTask)
      .on("postgres_changes", { event: "*", schema: "public", table: "contacts", filter: `owner_id=eq.${user.id}` }, () => {})
      .on("postgres_changes", { event: "*", schema: "public", table: "profiles" }, () => {})
      .subscribe((status, error) => {
        if (status === "SUBSCRIBED") resolve();
        if (status === "CHANNEL_ERROR") reject(error ?? new Error(status));
      });
  });
}

const base = await startLocalbase();
const users = [];
try {
  for (let i = 0; i < clientCount; i += 1) users.push(await signedInUser(base, `bench${i}`));
  const [requester, actor] = users;
  const { data: contact } = await requester.client.rpc("create_contact", { email: actor.email });
  const { data: task } = await requester.client.rpc("create_task", { instruction: "Bench task", actor_contact_id: contact.id });

  const waiting = new Map();  // risk score → resolve, per receiving side
  const arrival = (side) => (payload) => {
    const key = `${side}:${payload.new?.risk_score}`;
    const resolve = waiting.get(key);
    if (resolve) {
      waiting.delete(key);
      resolve({ at: Date.now(), atPrecise: performance.now(), committed: Date.parse(payload.commit_timestamp) });
    }
  };
  await subscribe(actor, arrival("actor"));
  await subscribe(requester, arrival("requester"));
  await Promise.all(users.slice(2).map((user) => subscribe(user, () => {})));

  const commitToEvent = [];
  const requestToEvent = [];
  for (let round = 0; round < rounds; round += 1) {
    const score = round % 101;
    const events = ["actor", "requester"].map((side) => new Promise((resolve) => waiting.set(`${side}:${score}`, resolve)));
    const begin = performance.now();
    const { error } = await requester.client.rpc("update_task", { task_id: task.id, changes: { risk_score: score } });
    if (error) throw error;
    for (const event of await Promise.all(events)) {
      commitToEvent.push(event.at - event.committed);
      requestToEvent.push(event.atPrecise - begin);
    }
  }

  console.log(JSON.stringify({
    subscribed_clients: clientCount,
    events: commitToEvent.length,
    commit_to_event_median_ms: percentile(commitToEvent, 0.5),
    commit_to_event_p99_ms: percentile(commitToEvent, 0.99),
    request_to_event_median_ms: Number(percentile(requestToEvent, 0.5).toFixed(2)),
    request_to_event_p99_ms: Number(percentile(requestToEvent, 0.99).toFixed(2)),
  }, null, 2));
} finally {
  for (const user of users) {
    await user.client.removeAllChannels();
    user.client.realtime.disconnect();
  }
  await base.stop();
}
