// The five server functions, called as the interface calls them: a plain POST with the API key
// and the caller's bearer token. They run in Deno and call back into localbase as the caller.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { callEdgeFunction, latestMail, signedInUser, startLocalbase, uniqueEmail } from "./harness.mjs";

describe("server functions", () => {
  let base;
  let ada;
  let bob;
  let adaSelf;
  let adaToBob;
  const call = (name, body, user) => callEdgeFunction(base, name, body, user?.session.access_token);

  before(async () => {
    base = await startLocalbase();
    ada = await signedInUser(base, "ada");
    bob = await signedInUser(base, "bob");
    ({ data: adaSelf } = await ada.client.from("contacts")
      .insert({ owner_id: ada.id, contact_email: ada.email, is_self: true, contact_user_id: ada.id }).select().single());
  });
  after(async () => { await base?.stop(); });

  it("adds a contact with an account without inviting, and invites an address without one", async () => {
    const known = await call("create-contact", { email: `  ${bob.email.toUpperCase()} `, nickname: "Bobby" }, ada);
    assert.equal(known.status, 200, JSON.stringify(known.body));
    assert.equal(known.body.invite_sent, false);
    assert.equal(known.body.contact_user_id, bob.id);
    assert.equal(known.body.nickname, "Bobby");
    adaToBob = known.body;

    const stranger = uniqueEmail("stranger");
    const invited = await call("create-contact", { email: stranger, nickname: null }, ada);
    assert.equal(invited.status, 200, JSON.stringify(invited.body));
    assert.equal(invited.body.invite_sent, true);
    assert.ok(invited.body.contact_user_id, "the invitation made the account, and the contact points at it");
    const mail = await latestMail(base, stranger);
    assert.equal(mail.type, "invite");
    assert.match(mail.link, /redirect_to=quillomark%3A%2F%2Fauth%2Fcallback/);

    const twice = await call("create-contact", { email: bob.email, nickname: null }, ada);
    assert.equal(twice.status, 409);
    assert.match(twice.body.error, /already in your contacts/);
  });

  it("renames a contact, but only the owner's", async () => {
    const renamed = await call("update-contact", { contactId: adaToBob.id, nickname: "Robert" }, ada);
    assert.equal(renamed.status, 200, JSON.stringify(renamed.body));
    assert.equal(renamed.body.nickname, "Robert");
    const foreign = await call("update-contact", { contactId: adaToBob.id, nickname: "Mine" }, bob);
    assert.equal(foreign.status, 404);
  });

  it("creates a task for the own contact and for a contact with another account", async () => {
    const own = await call("create-task",
      { instruction: "Book a table", description: null, actorContactId: adaSelf.id }, ada);
    assert.equal(own.status, 200, JSON.stringify(own.body));
    assert.equal(own.body.requester_id, ada.id);
    assert.equal(own.body.actor_id, ada.id);
    assert.equal(own.body.status, "draft");

    const shared = await call("create-task",
      { instruction: "Check the train times", description: "for Friday", actorContactId: adaToBob.id }, ada);
    assert.equal(shared.status, 200, JSON.stringify(shared.body));
    assert.equal(shared.body.actor_id, bob.id);
    const { data: seenByBob } = await bob.client.from("tasks").select("id").eq("id", shared.body.id);
    assert.equal(seenByBob.length, 1, "the actor sees the task addressed to them");

    const notMine = await call("create-task", { instruction: "x", description: null, actorContactId: adaToBob.id }, bob);
    assert.equal(notMine.status, 404, "another user's contact cannot be the recipient");
  });

  it("moves a task through its life cycle, each step by the party allowed to take it", async () => {
    const { body: task } = await call("create-task",
      { instruction: "Compare two offers", description: null, actorContactId: adaToBob.id }, ada);
    const steps = [
      { by: bob, change: { status: "sent" }, status: 403, why: "only the requester sends" },
      { by: ada, change: { status: "sent", sent_at: new Date().toISOString() }, status: 200, now: "sent" },
      { by: ada, change: { status: "in_progress" }, status: 403, why: "only the actor starts" },
      { by: bob, change: { status: "accepted" }, status: 200, now: "accepted" },
      { by: bob, change: { status: "accepted", instruction_edited: "Compare the two offers" }, status: 200,
        now: "accepted" },
      { by: bob, change: { status: "in_progress" }, status: 200, now: "in_progress" },
      { by: bob, change: { status: "done", result: { summary: "Offer B", outcome: "success" }, steps: [] },
        status: 200, now: "done" },
      { by: bob, change: { status: "sent" }, status: 409, why: "a finished task is not sent again" },
      { by: bob, change: { requester_id: bob.id }, status: 400, why: "not a changeable field" },
    ];
    for (const step of steps) {
      const answer = await call("update-task", { taskId: task.id, ...step.change }, step.by);
      assert.equal(answer.status, step.status, `${step.why ?? step.now}: ${JSON.stringify(answer.body)}`);
      if (step.status === 200) {
        assert.equal(answer.body.status, step.now);
      } else {
        assert.equal(typeof answer.body.error, "string", "refusals carry an error text");
      }
    }
    const { data: stored } = await ada.client.from("tasks").select("*").eq("id", task.id).single();
    assert.equal(stored.status, "done");
    assert.equal(stored.instruction_edited, "Compare the two offers");
    assert.deepEqual(stored.result, { summary: "Offer B", outcome: "success" });
    assert.ok(stored.completed_at && stored.started_at && stored.accepted_at && stored.sent_at);

    const stranger = await signedInUser(base, "stranger");
    const outsider = await call("update-task", { taskId: task.id, status: "in_progress" }, stranger);
    assert.equal(outsider.status, 404);
  });

  it("scores the risk of an instruction", async () => {
    const scored = await call("risk-score", { instruction: "Log in and pay the invoice" }, ada);
    assert.equal(scored.status, 200, JSON.stringify(scored.body));
    assert.ok(scored.body.score > 0);
    assert.ok(scored.body.notes.some((note) => note.risk_level === "high"));
    const harmless = await call("risk-score", { instruction: "What is the capital of France?" }, ada);
    assert.deepEqual(harmless.body, { score: 0, notes: [] });
  });

  it("refuses callers without a valid token, before and inside the function", async () => {
    const cases = [
      { name: "no token", token: undefined, status: 401 },
      { name: "forged token", token: `${ada.session.access_token.slice(0, -4)}AAAA`, status: 401 },
      { name: "the anon key: a valid token, but not a user", token: base.anonKey, status: 403 },
    ];
    for (const c of cases) {
      const answer = await callEdgeFunction(base, "risk-score", { instruction: "x" }, c.token);
      assert.equal(answer.status, c.status, `${c.name}: ${JSON.stringify(answer.body)}`);
    }
    const unknown = await call("no-such-function", {}, ada);
    assert.equal(unknown.status, 404);
    const shared = await call("_shared", {}, ada);
    assert.equal(shared.status, 404, "shared code is not a function");
  });

  it("lets a page of another origin call the functions", async () => {
    const preflight = await fetch(`${base.url}/functions/v1/create-task`, {
      method: "OPTIONS",
      headers: { Origin: "http://web.view", "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "authorization, apikey, content-type" },
    });
    assert.equal(preflight.status, 200);
    assert.equal(preflight.headers.get("access-control-allow-origin"), "*");
    assert.match(preflight.headers.get("access-control-allow-headers"), /apikey/);
    const answer = await call("risk-score", { instruction: "hello" }, ada);
    assert.equal(answer.headers.get("access-control-allow-origin"), "*");
  });
});
