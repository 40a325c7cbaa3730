// The tables through the client, as two users and as the anonymous caller: the migrations' grants
// and row rules decide, because every request runs under the caller's role and claims.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { callEdgeFunction, clientFor, signedInUser, startLocalbase } from "./harness.mjs";

describe("tables", () => {
  let base;
  let ada;
  let bob;
  let anon;
  before(async () => {
    base = await startLocalbase();
    ada = await signedInUser(base, "ada", { name: "Ada" });
    bob = await signedInUser(base, "bob", { name: "Bob" });
    anon = clientFor(base);
  });
  after(async () => { await base?.stop(); });

  it("inserts the own contact entry and reads it back as one object", async () => {
    const { data, error, status } = await ada.client.from("contacts")
      .insert({ owner_id: ada.id, contact_email: ada.email, is_self: true, contact_user_id: ada.id })
      .select().single();
    assert.equal(error, null);
    assert.equal(status, 201);
    assert.equal(data.owner_id, ada.id);
    assert.equal(data.is_self, true);
  });

  it("decides who sees and changes which rows", async () => {
    const { data: bobsContact } = await bob.client.from("contacts")
      .insert({ owner_id: bob.id, contact_email: "friend@example.com", nickname: "Friend" }).select().single();

    const cases = [
      { who: "owner reads own contacts", run: () => bob.client.from("contacts").select("id,nickname").eq("id", bobsContact.id),
        rows: 1 },
      { who: "another user reads them", run: () => ada.client.from("contacts").select("*").eq("id", bobsContact.id),
        rows: 0 },
      { who: "anon reads contacts", run: () => anon.from("contacts").select("*"), status: 401, code: "42501" },
      { who: "another user renames", run: () => ada.client.from("contacts").update({ nickname: "Mine" })
        .eq("id", bobsContact.id).select(), rows: 0 },
      { who: "another user deletes", run: () => ada.client.from("contacts").delete().eq("id", bobsContact.id).select(),
        rows: 0 },
      { who: "a contact for somebody else", run: () => ada.client.from("contacts")
        .insert({ owner_id: bob.id, contact_email: "x@example.com" }), status: 403, code: "42501" },
      { who: "owner changes a column it may not", run: () => bob.client.from("contacts")
        .update({ contact_email: "other@example.com" }).eq("id", bobsContact.id), status: 403, code: "42501" },
      { who: "a user writes tasks directly", run: () => ada.client.from("tasks")
        .insert({ requester_id: ada.id, instruction: "sneak in" }), status: 403, code: "42501" },
      { who: "anon writes a task", run: () => anon.from("tasks").insert({ instruction: "x" }), status: 401, code: "42501" },
      { who: "own profile", run: () => ada.client.from("profiles").select("id,full_name,email").eq("id", ada.id), rows: 1 },
      { who: "a stranger's profile", run: () => ada.client.from("profiles").select("*").eq("id", bob.id), rows: 0 },
      { who: "renaming a stranger's profile", run: () => ada.client.from("profiles").update({ full_name: "X" })
        .eq("id", bob.id).select(), rows: 0 },
      { who: "changing the own profile's address", run: () => ada.client.from("profiles").update({ email: "x@y.z" })
        .eq("id", ada.id), status: 403, code: "42501" },
    ];
    for (const c of cases) {
      const { data, error, status } = await c.run();
      if (c.status) {
        assert.equal(status, c.status, `${c.who}: ${JSON.stringify(error)}`);
        assert.equal(error?.code, c.code, c.who);
      } else {
        assert.equal(error, null, `${c.who}: ${JSON.stringify(error)}`);
        assert.equal(data.length, c.rows, c.who);
      }
    }
    const { data: still } = await bob.client.from("contacts").select("nickname").eq("id", bobsContact.id).single();
    assert.equal(still.nickname, "Friend", "refused changes left the row alone");
  });

  it("renames the own profile and deletes the own contact", async () => {
    const renamed = await ada.client.from("profiles").update({ full_name: "Ada L." }).eq("id", ada.id).select().single();
    assert.equal(renamed.error, null);
    assert.equal(renamed.data.full_name, "Ada L.");

    const { data: made } = await ada.client.from("contacts").insert({ owner_id: ada.id, contact_email: "gone@example.com" })
      .select("id").single();
    const removed = await ada.client.from("contacts").delete().eq("id", made.id);
    assert.equal(removed.error, null);
    assert.equal(removed.status, 204);
    const { data: left } = await ada.client.from("contacts").select("id").eq("id", made.id);
    assert.deepEqual(left, []);
  });

  it("lists tasks newest first with the columns, filters and limit asked for", async () => {
    const { data: own } = await ada.client.from("contacts").select("id").eq("is_self", true).single();
    for (const instruction of ["first", "second", "third"]) {
      const made = await callEdgeFunction(base, "create-task",
        { instruction, description: null, actorContactId: own.id }, ada.session.access_token);
      assert.equal(made.status, 200, JSON.stringify(made.body));
    }
    const { data, error } = await ada.client.from("tasks").select("id,instruction,status")
      .order("created_at", { ascending: false }).limit(2);
    assert.equal(error, null);
    assert.deepEqual(data.map((task) => task.instruction), ["third", "second"]);
    assert.deepEqual(Object.keys(data[0]).sort(), ["id", "instruction", "status"]);

    const { data: none } = await bob.client.from("tasks").select("*");
    assert.deepEqual(none, [], "another user's tasks stay invisible");

    const some = await ada.client.from("tasks").select("instruction").in("instruction", ["first", "third"])
      .order("instruction");
    assert.deepEqual(some.data.map((task) => task.instruction), ["first", "third"]);

    const counted = await ada.client.from("tasks").select("id", { count: "exact" }).eq("status", "draft").limit(1);
    assert.equal(counted.count, 3);
    assert.equal(counted.data.length, 1);
  });

  it("finds with an in list what eq finds, whatever the values hold", async () => {
    // The client quotes only values holding ',', '(' or ')'; others, quotes and backslashes
    // included, travel bare and must be read literally.
    const nicknames = ['He said "yes"', "a,b", "(paren)", String.raw`back\slash`, "plain"];
    const { error } = await ada.client.from("contacts")
      .insert(nicknames.map((nickname, i) => ({ owner_id: ada.id, contact_email: `in-${i}@example.com`, nickname })));
    assert.equal(error, null);
    for (const nickname of nicknames) {
      const byEq = await ada.client.from("contacts").select("nickname").eq("nickname", nickname);
      const byIn = await ada.client.from("contacts").select("nickname").in("nickname", [nickname, "no such nickname"]);
      assert.equal(byIn.error, null, nickname);
      assert.deepEqual(byEq.data, [{ nickname }], nickname);
      assert.deepEqual(byIn.data, byEq.data, nickname);
    }
  });

  it("answers single() and maybeSingle() by the number of rows", async () => {
    const missing = await ada.client.from("tasks").select("*").eq("instruction", "no such task").single();
    assert.equal(missing.status, 406);
    assert.equal(missing.error.code, "PGRST116");
    const several = await ada.client.from("tasks").select("*").eq("status", "draft").single();
    assert.equal(several.error?.code, "PGRST116");
    const maybe = await ada.client.from("tasks").select("*").eq("instruction", "no such task").maybeSingle();
    assert.equal(maybe.error, null);
    assert.equal(maybe.data, null);
  });

  it("refuses unknown tables, columns and operators with the client's error shape", async () => {
    const cases = [
      { run: () => ada.client.from("secrets").select("*"), status: 404, code: "PGRST205" },
      { run: () => ada.client.from("tasks").select("nope"), status: 400, code: "42703" },
      { run: () => ada.client.from("tasks").select("*").eq("nope", 1), status: 400, code: "42703" },
      { run: () => ada.client.from("tasks").select("*").or("status.eq.draft,status.eq.sent"), status: 400, code: "PGRST100" },
      { run: () => ada.client.from("contacts").insert({ owner_id: ada.id, contact_email: "a@b.c", bogus: 1 }),
        status: 400, code: "PGRST204" },
      { run: () => ada.client.schema("auth").from("users").select("*"), status: 406, code: "PGRST106" },
    ];
    for (const c of cases) {
      const { error, status } = await c.run();
      assert.equal(status, c.status, JSON.stringify(error));
      assert.equal(error?.code, c.code);
      assert.equal(typeof error.message, "string");
      assert.ok("details" in error && "hint" in error);
    }
  });

  it("refuses a forged or expired token instead of treating it as anonymous", async () => {
    const forged = ada.session.access_token.slice(0, -4) + "AAAA";
    const response = await fetch(`${base.url}/rest/v1/tasks?select=id`, {
      headers: { apikey: base.anonKey, Authorization: `Bearer ${forged}` },
    });
    assert.equal(response.status, 401);
    assert.equal((await response.json()).code, "PGRST301");
  });
});
