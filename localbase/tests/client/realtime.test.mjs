// The change stream through the unmodified client, subscribed as the workspace subscribes: one
// channel "task-changes" with four postgres_changes bindings. What reaches whom is decided by the
// binding's filter and by the row rules, asked as each subscriber.
import assert from "node:assert/strict";
import { connect, createServer } from "node:net";
import { after, before, describe, it } from "node:test";
import { createClient } from "@supabase/supabase-js";
import { clientFor, signedInUser, startLocalbase } from "./harness.mjs";
import { signToken } from "./tokens.mjs";

// Waits for something the server sends on its own time; the limit only ends a broken test.
async function until(condition, what) {
  const limit = Date.now() + 20000;
  while (!condition()) {
    if (Date.now() > limit) throw new Error(`waited in vain for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// The workspace's channel for a user's client: events are recorded with the binding they came by.
function subscribeWorkspace(user, client = user.client) {
  const events = [];
  const statuses = [];
  const record = (via) => (payload) => events.push({ via, ...payload });
  const channel = client.channel("task-changes")
    .on("postgres_changes", { event: "*", schema: "public", table: "tasks", filter: `actor_id=eq.${user.id}` },
      record("actor"))
    .on("postgres_changes", { event: "*", schema: "public", table: "tasks", filter: `requester_id=eq.${user.id}` },
      record("requester"))
    .on("postgres_changes", { event: "*", schema: "public", table: "contacts", filter: `owner_id=eq.${user.id}` },
      record("contacts"))
    .on("postgres_changes", { event: "*", schema: "public", table: "profiles" }, record("profiles"));
  const subscribed = new Promise((resolve, reject) => {
    channel.subscribe((status, error) => {
      statuses.push(status);
      if (status === "SUBSCRIBED") resolve();
      if (status === "CHANNEL_ERROR" && !statuses.includes("SUBSCRIBED")) reject(error ?? new Error(status));
    });
  });
  return { channel, events, statuses, subscribed };
}

// Joins a channel with the given bindings and answers how the join ended.
function joinOutcome(client, name, bindings) {
  let channel = client.channel(name);
  for (const binding of bindings) channel = channel.on("postgres_changes", binding, () => {});
  return new Promise((resolve) => {
    channel.subscribe((status, error) => {
      if (status !== "SUBSCRIBED" && status !== "CHANNEL_ERROR") return;
      resolve({ status, message: error?.message ?? "" });
      client.removeChannel(channel);
    });
  });
}

const taskChanges = (events, via) => events.filter((e) => e.table === "tasks" && e.via === via)
  .map((e) => [e.eventType, e.new.status ?? e.old.status]);

// A TCP relay between a client and localbase whose connections the test can cut, as a network
// drop does, while it keeps listening so the client can come back.
async function relayTo(url) {
  const target = new URL(url);
  const sockets = new Set();
  const server = createServer((inbound) => {
    const outbound = connect(Number(target.port), target.hostname);
    for (const socket of [inbound, outbound]) {
      sockets.add(socket);
      socket.on("error", () => {});
      socket.on("close", () => { inbound.destroy(); outbound.destroy(); sockets.delete(socket); });
    }
    inbound.pipe(outbound);
    outbound.pipe(inbound);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    cut() { for (const socket of sockets) socket.destroy(); },
    close() { this.cut(); return new Promise((resolve) => server.close(resolve)); },
  };
}

describe("change stream", () => {
  let base;
  let ada;  // requester
  let bob;  // actor of ada's tasks
  let carol;  // deals with neither
  let streams;
  let snooped;
  let adaToBob;
  const clients = [];

  // A task from ada to bob, moved as far as the given status changes take it.
  async function taskToBob(instruction, changes = []) {
    const { data: task, error } = await ada.client.rpc("create_task", { instruction, actor_contact_id: adaToBob.id });
    assert.equal(error, null);
    for (const [who, change] of changes) {
      const { error: changeError } = await who.client.rpc("update_task", { task_id: task.id, changes: change });
      assert.equal(changeError, null, JSON.stringify(changeError));
    }
    return task;
  }

  // Carol changes her own profile, which only she may see: once she has that event, every earlier
  // change has been dealt out to her too, so what she lacks she was never sent.
  let fenceCount = 0;
  async function fenceForCarol() {
    fenceCount += 1;
    const name = `Carol ${fenceCount}`;
    const { error } = await carol.client.from("profiles").update({ full_name: name }).eq("id", carol.id);
    assert.equal(error, null);
    await until(() => streams.carol.events.some((e) => e.table === "profiles" && e.new.full_name === name),
      "carol's own profile change");
  }

  before(async () => {
    base = await startLocalbase();
    ada = await signedInUser(base, "ada", { name: "Ada" });
    bob = await signedInUser(base, "bob", { name: "Bob" });
    carol = await signedInUser(base, "carol", { name: "Carol" });
    clients.push(ada.client, bob.client, carol.client);
    streams = { ada: subscribeWorkspace(ada), bob: subscribeWorkspace(bob), carol: subscribeWorkspace(carol) };
    await Promise.all(Object.values(streams).map((stream) => stream.subscribed));
    // Carol also asks for what is not hers: bob's tasks by his id, and every task and contact.
    // Only the row rules, asked as carol, stand between her and them.
    snooped = [];
    const snoop = carol.client.channel("snoop")
      .on("postgres_changes", { event: "*", schema: "public", table: "tasks", filter: `actor_id=eq.${bob.id}` },
        (payload) => snooped.push(payload))
      .on("postgres_changes", { event: "*", schema: "public", table: "tasks" }, (payload) => snooped.push(payload))
      .on("postgres_changes", { event: "*", schema: "public", table: "contacts" }, (payload) => snooped.push(payload));
    await new Promise((resolve) => snoop.subscribe((status) => { if (status === "SUBSCRIBED") resolve(); }));
    const { data, error } = await ada.client.rpc("create_contact", { email: bob.email });
    assert.equal(error, null);
    adaToBob = data;
  });

  after(async () => {
    for (const client of clients) {
      await client.removeAllChannels();
      client.realtime.disconnect();
    }
    await base?.stop();
  });

  it("sends the actor the insert and every status change, the requester the changes, a third user nothing",
    async () => {
      const task = await taskToBob("Book a table for two", [
        [ada, { status: "sent" }],
        [bob, { status: "in_progress" }],
        [bob, { status: "done", result: { summary: "Booked", outcome: "success" } }],
      ]);
      const lifeCycle = [["INSERT", "draft"], ["UPDATE", "sent"], ["UPDATE", "in_progress"], ["UPDATE", "done"]];
      await until(() => taskChanges(streams.bob.events, "actor").length === 4, "the actor's four events");
      await until(() => taskChanges(streams.ada.events, "requester").length === 4, "the requester's four events");
      assert.deepEqual(taskChanges(streams.bob.events, "actor"), lifeCycle);
      assert.deepEqual(taskChanges(streams.ada.events, "requester"), lifeCycle);
      assert.deepEqual(taskChanges(streams.bob.events, "requester"), [], "bob did not request it");
      assert.deepEqual(taskChanges(streams.ada.events, "actor"), [], "ada does not run it");

      const done = streams.bob.events.findLast((e) => e.table === "tasks");
      assert.equal(done.new.id, task.id);
      assert.equal(done.old.status, "in_progress", "an update carries the old row too");
      assert.deepEqual(done.new.result, { summary: "Booked", outcome: "success" });
      assert.equal(typeof done.commit_timestamp, "string");

      await fenceForCarol();
      assert.deepEqual(streams.carol.events.filter((e) => e.table !== "profiles"), []);
      assert.deepEqual(snooped, [], "bob's tasks by his id, or any task, are not carol's to see");
      assert.ok(streams.carol.events.every((e) => e.new.id === carol.id), "carol sees only her own profile");
      assert.ok(!streams.ada.events.some((e) => e.table === "profiles" && e.new.id === carol.id),
        "a stranger's profile change is not shown");
    });

  it("delivers a delete with the whole old row, to those who could see the row", async () => {
    const task = await taskToBob("Return the parcel", [[ada, { status: "sent" }]]);
    const service = clientFor(base, { key: base.serviceRoleKey });
    const { error } = await service.from("tasks").delete().eq("id", task.id);
    assert.equal(error, null);
    const deleted = (events) => events.find((e) => e.eventType === "DELETE" && e.old.id === task.id);
    await until(() => deleted(streams.bob.events) && deleted(streams.ada.events), "both deletes");
    for (const stream of [streams.ada, streams.bob]) {
      const event = deleted(stream.events);
      assert.equal(event.old.instruction, "Return the parcel");
      assert.equal(event.old.requester_id, ada.id);
      assert.deepEqual(event.new, {});
    }

    const { data: spare } = await ada.client.from("contacts")
      .insert({ owner_id: ada.id, contact_email: "spare@example.com", nickname: "Spare" }).select().single();
    await ada.client.from("contacts").delete().eq("id", spare.id);
    await until(() => streams.ada.events.some((e) => e.table === "contacts" && e.eventType === "DELETE"),
      "the contact's delete");
    const gone = streams.ada.events.find((e) => e.table === "contacts" && e.eventType === "DELETE");
    assert.equal(gone.old.nickname, "Spare");
    assert.equal(gone.old.owner_id, ada.id);

    await fenceForCarol();
    assert.ok(!streams.carol.events.some((e) => e.eventType === "DELETE"));
    assert.deepEqual(snooped, [], "nor are the deletes of their rows");
    assert.ok(!streams.bob.events.some((e) => e.table === "contacts"), "ada's contacts are hers alone");
  });

  it("carries an update with 2 MB of steps whole", async () => {
    const task = await taskToBob("Fill in the form", [[ada, { status: "sent" }], [bob, { status: "in_progress" }]]);
    const screenshot = Buffer.alloc(2 * 1024 * 1024, "iVBORw0KGgo").toString("latin1");
    const steps = [{ step_number: 1, action: "click", screenshot_b64: screenshot, thought: { next_goal: "submit" } }];
    const { error } = await bob.client.rpc("update_task", { task_id: task.id, changes: { steps } });
    assert.equal(error, null);
    const withSteps = (events) => events.find((e) => e.new.id === task.id && e.new.steps);
    await until(() => withSteps(streams.ada.events) && withSteps(streams.bob.events), "the update with steps");
    for (const stream of [streams.ada, streams.bob]) {
      const event = withSteps(stream.events);
      assert.equal(event.new.steps[0].screenshot_b64.length, screenshot.length);
      assert.deepEqual(event.new.steps, steps);
    }
  });

  it("evaluates each filter operator on the row as the column's type", async () => {
    const task = await taskToBob("Compare offers", [[ada, { status: "sent" }]]);
    const cases = [
      { filter: "status=eq.sent", fires: true },
      { filter: "status=neq.sent", fires: false },
      { filter: "risk_score=lt.41", fires: true },
      { filter: "risk_score=lt.40", fires: false },
      { filter: "risk_score=lte.40", fires: true },
      { filter: "risk_score=gt.40", fires: false },
      { filter: "risk_score=gte.40", fires: true },
      { filter: "risk_score=gt.9", fires: true },  // as numbers, not as text ("40" < "9")
      { filter: "status=in.(draft,sent)", fires: true },
      { filter: "status=in.(done)", fires: false },
      { filter: `id=eq.${task.id}`, fires: true },
      { filter: `updated_at=gt.2000-01-01T00:00:00Z`, fires: true },
      { filter: "status=eq.sent,risk_score=gt.50", fires: false },
    ];
    const fired = new Set();
    let everything = 0;
    let channel = bob.client.channel("filters");
    for (const c of cases) {
      channel = channel.on("postgres_changes", { event: "UPDATE", schema: "public", table: "tasks", filter: c.filter },
        (payload) => { if (payload.new.id === task.id) fired.add(c.filter); });
    }
    channel = channel.on("postgres_changes", { event: "UPDATE", schema: "public", table: "tasks" },
      (payload) => { if (payload.new.id === task.id && payload.new.risk_score === 40) everything += 1; });
    await new Promise((resolve) => channel.subscribe((status) => { if (status === "SUBSCRIBED") resolve(); }));

    const { error } = await ada.client.rpc("update_task",
      { task_id: task.id, changes: { risk_score: 40, risk_notes: [{ access: "email", risk_level: "low" }] } });
    assert.equal(error, null);
    // Every binding of a channel is answered by the one event frame of the change.
    await until(() => everything === 1, "the unfiltered binding");
    await bob.client.removeChannel(channel);
    assert.deepEqual([...fired].sort(), cases.filter((c) => c.fires).map((c) => c.filter).sort());
  });

  it("refuses a join whose bindings cannot be served, saying why", async () => {
    const cases = [
      { binding: { event: "*", schema: "public", table: "tasks", filter: "no_such_column=eq.1" }, reason: /no column/ },
      { binding: { event: "*", schema: "public", table: "tasks", filter: "actor_id=eq.not-a-uuid" }, reason: /uuid/ },
      { binding: { event: "*", schema: "public", table: "tasks", filter: "status=like.%sent%" }, reason: /operator/ },
      { binding: { event: "*", schema: "auth", table: "users" }, reason: /not a published table/ },
    ];
    for (const [index, c] of cases.entries()) {
      const outcome = await joinOutcome(carol.client, `refused-${index}`, [c.binding]);
      assert.equal(outcome.status, "CHANNEL_ERROR", JSON.stringify(c.binding));
      assert.match(outcome.message, c.reason);
    }
  });

  it("speaks the protocol's frames exactly: heartbeat, join, system message, leave, unknown topics", async () => {
    const socket = new WebSocket(`${base.url.replace("http", "ws")}/realtime/v1/websocket?apikey=${base.anonKey}&vsn=2.0.0`);
    const frames = [];
    socket.onmessage = (message) => frames.push(JSON.parse(message.data));
    await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
    const answer = async (frame, count) => {
      const before = frames.length;
      socket.send(JSON.stringify(frame));
      await until(() => frames.length >= before + count, `${count} frames after ${frame[3]}`);
      return frames.slice(before, before + count);
    };
    try {
      assert.deepEqual(await answer([null, "1", "phoenix", "heartbeat", {}], 1),
        [[null, "1", "phoenix", "phx_reply", { status: "ok", response: {} }]]);

      const binding = { event: "UPDATE", schema: "public", table: "tasks", filter: `requester_id=eq.${ada.id}` };
      const join = ["3", "3", "realtime:wire", "phx_join",
        { config: { broadcast: { ack: false, self: false }, presence: { key: "", enabled: false },
          postgres_changes: [binding], private: false }, access_token: ada.session.access_token }];
      const [reply, system] = await answer(join, 2);
      assert.equal(reply[4].status, "ok");
      const [echoed] = reply[4].response.postgres_changes;
      assert.deepEqual(reply.slice(0, 4), ["3", "3", "realtime:wire", "phx_reply"]);
      assert.deepEqual({ ...echoed, id: undefined }, { ...binding, id: undefined });
      assert.equal(typeof echoed.id, "number");
      assert.deepEqual(system, ["3", null, "realtime:wire", "system",
        { extension: "postgres_changes", status: "ok", message: "Subscribed to PostgreSQL", channel: "wire" }]);

      const task = await taskToBob("Wire check");
      const { error } = await ada.client.rpc("update_task", { task_id: task.id, changes: { status: "sent" } });
      assert.equal(error, null);
      await until(() => frames.some((f) => f[3] === "postgres_changes"), "the change frame");
      const change = frames.find((f) => f[3] === "postgres_changes");
      assert.deepEqual(change.slice(0, 3), [null, null, "realtime:wire"]);
      assert.deepEqual(change[4].ids, [echoed.id]);
      assert.equal(change[4].data.type, "UPDATE");
      assert.deepEqual(change[4].data.columns.find((c) => c.name === "id"), { name: "id", type: "uuid" });

      assert.deepEqual(await answer(["3", "4", "realtime:wire", "phx_leave", {}], 2), [
        ["3", "4", "realtime:wire", "phx_reply", { status: "ok", response: {} }],
        ["3", "3", "realtime:wire", "phx_close", {}]]);
      assert.deepEqual(await answer(["3", "5", "realtime:wire", "access_token", { access_token: "x" }], 1),
        [["3", "5", "realtime:wire", "phx_reply", { status: "error", response: { reason: "unmatched topic" } }]]);
    } finally {
      socket.close();
    }

    const keyless = new WebSocket(`${base.url.replace("http", "ws")}/realtime/v1/websocket?vsn=2.0.0`);
    const refused = await new Promise((resolve) => {
      keyless.onopen = () => resolve(false);
      keyless.onerror = () => resolve(true);
    });
    assert.ok(refused, "a socket without the API key is refused");
  });

  it("closes a channel whose access token is replaced by an expired one", async () => {
    const client = clientFor(base);
    clients.push(client);
    const { error } = await client.auth.signInWithPassword({ email: bob.email, password: bob.password });
    assert.equal(error, null);
    const stream = subscribeWorkspace(bob, client);
    await stream.subscribed;
    const claims = JSON.parse(Buffer.from(bob.session.access_token.split(".")[1], "base64url"));
    const expired = signToken({ ...claims, exp: Math.floor(Date.now() / 1000) - 60 }, base.jwtSecret);
    await client.realtime.setAuth(expired);
    await until(() => stream.statuses.includes("CLOSED"), "the channel to close");
  });

  it("answers a dropped and restored socket with SUBSCRIBED again, and goes on delivering", async () => {
    const relay = await relayTo(base.url);
    try {
      const client = createClient(relay.url, base.anonKey,
        { auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false } });
      clients.push(client);
      const { error } = await client.auth.signInWithPassword({ email: ada.email, password: ada.password });
      assert.equal(error, null);
      const stream = subscribeWorkspace(ada, client);
      await stream.subscribed;

      relay.cut();
      await until(() => stream.statuses.filter((s) => s === "SUBSCRIBED").length === 2, "a second SUBSCRIBED");
      assert.ok(stream.statuses.indexOf("CHANNEL_ERROR") > 0, "the drop was noticed before the rejoin");

      const task = await taskToBob("After the drop");
      await until(() => stream.events.some((e) => e.eventType === "INSERT" && e.new.id === task.id),
        "the insert after the rejoin");
    } finally {
      await relay.close();
    }
  });
});
