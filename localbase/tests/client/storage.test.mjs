// File storage through the unmodified client, as the interface uses bucket "task-images": upload
// into the own folder, signed links for the agent and the review screen, and the bucket's rules.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readdir } from "node:fs/promises";
import { request as httpRequest } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { signedInUser, startLocalbase } from "./harness.mjs";
import { signToken } from "./tokens.mjs";

const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64");

// A request with the path exactly as written: fetch and URL would resolve "..", "%2e%2e" and the
// like before sending, which is what a hostile client would not do.
function rawRequest(base, method, path, { headers = {}, body } = {}) {
  const { hostname, port } = new URL(base.url);
  return new Promise((resolve, reject) => {
    const outgoing = httpRequest({ hostname, port, method, path, headers }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => {
        const text = Buffer.concat(chunks).toString();
        resolve({ status: response.statusCode, body: text.startsWith("{") ? JSON.parse(text) : text });
      });
    });
    outgoing.on("error", reject);
    outgoing.end(body);
  });
}

describe("file storage", () => {
  let base;
  let ada;
  let bob;
  const bucket = () => ada.client.storage.from("task-images");
  const pathFor = (user, name) => `${user.id}/${randomUUID()}-${name}`;

  before(async () => {
    base = await startLocalbase();
    ada = await signedInUser(base, "ada");
    bob = await signedInUser(base, "bob");
  });
  after(async () => { await base?.stop(); });

  it("uploads an image as the interface does and serves it through a signed link", async () => {
    const path = pathFor(ada, "screen_shot.png");
    const { data, error } = await bucket().upload(path, new Blob([png], { type: "image/png" }),
      { contentType: "image/png" });
    assert.equal(error, null);
    assert.equal(data.path, path);
    assert.equal(data.fullPath, `task-images/${path}`);
    assert.match(data.id, /^[0-9a-f-]{36}$/);

    const { data: link, error: linkError } = await bucket().createSignedUrl(path, 3600);
    assert.equal(linkError, null);
    assert.ok(link.signedUrl.startsWith(`${base.url}/storage/v1/object/sign/task-images/${path}?token=`));
    const served = await fetch(link.signedUrl);
    assert.equal(served.status, 200);
    assert.equal(served.headers.get("content-type"), "image/png");
    assert.deepEqual(Buffer.from(await served.arrayBuffer()), png);
  });

  it("keeps the content type of raw bytes and honours x-upsert", async () => {
    const path = pathFor(ada, "photo.jpg");
    assert.equal((await bucket().upload(path, Buffer.from("first"), { contentType: "image/jpeg" })).error, null);

    const again = await bucket().upload(path, Buffer.from("second"), { contentType: "image/jpeg" });
    assert.equal(again.error?.statusCode, "409");
    assert.match(again.error.message, /already exists/);

    const replaced = await bucket().upload(path, Buffer.from("second"), { contentType: "image/webp", upsert: true });
    assert.equal(replaced.error, null);
    const { data: link } = await bucket().createSignedUrl(path, 60);
    const served = await fetch(link.signedUrl);
    assert.equal(served.headers.get("content-type"), "image/webp");
    assert.equal(await served.text(), "second");
  });

  it("applies the bucket's size and type limits", async () => {
    const limit = 10 * 1024 * 1024;
    const cases = [
      { name: "exactly the limit", bytes: limit, type: "image/png", error: null },
      { name: "one byte more", bytes: limit + 1, type: "image/png", error: /exceeded the maximum allowed size/ },
      { name: "an SVG", bytes: 10, type: "image/svg+xml", error: /mime type image\/svg\+xml is not supported/ },
    ];
    for (const c of cases) {
      const { error } = await bucket().upload(pathFor(ada, "big.png"), new Blob([Buffer.alloc(c.bytes)], { type: c.type }));
      if (c.error) assert.match(error?.message ?? "", c.error, c.name);
      else assert.equal(error, null, c.name);
    }
  });

  it("keeps users out of each other's folders, but lets the actor of a task read its images", async () => {
    const path = pathFor(ada, "receipt.png");
    await bucket().upload(path, new Blob([png], { type: "image/png" }));
    const bobs = bob.client.storage.from("task-images");

    const intrusion = await bobs.upload(pathFor(ada, "planted.png"), new Blob([png], { type: "image/png" }));
    assert.match(intrusion.error?.message ?? "", /row-level security/);
    assert.equal(intrusion.error.statusCode, "403");
    const overwrite = await bobs.upload(path, new Blob([Buffer.from("x")], { type: "image/png" }), { upsert: true });
    assert.ok(overwrite.error, "bob cannot replace ada's object");
    const peek = await bobs.createSignedUrl(path, 60);
    assert.match(peek.error?.message ?? "", /Object not found/);
    const batch = await bobs.createSignedUrls([path], 60);
    assert.equal(batch.data[0].signedUrl, null);

    const { data: contact } = await ada.client.rpc("create_contact", { email: bob.email });
    const { error } = await ada.client.rpc("create_task", {
      instruction: "Pay this receipt", actor_contact_id: contact.id,
      image_attachments: [{ path, name: "receipt.png" }],
    });
    assert.equal(error, null);
    const { data: links, error: linksError } = await bobs.createSignedUrls([path], 60);
    assert.equal(linksError, null);
    assert.equal((await fetch(links[0].signedUrl)).status, 200, "the actor reads the task's image");
  });

  it("refuses links that are expired or made for another object", async () => {
    const path = pathFor(ada, "a.png");
    const other = pathFor(ada, "b.png");
    for (const name of [path, other]) await bucket().upload(name, new Blob([png], { type: "image/png" }));
    const now = Math.floor(Date.now() / 1000);
    const link = (object, token) => `${base.url}/storage/v1/object/sign/task-images/${object}?token=${token}`;
    const cases = [
      { name: "expired", url: link(path, signToken({ url: `task-images/${path}`, iat: now - 120, exp: now - 60 },
        base.jwtSecret)), error: "InvalidJWT", message: /expired/ },
      { name: "another object's token", url: link(other, signToken({ url: `task-images/${path}`, iat: now, exp: now + 60 },
        base.jwtSecret)), error: "InvalidSignature" },
      { name: "a session token", url: link(path, ada.session.access_token), error: "InvalidSignature" },
      { name: "no token", url: `${base.url}/storage/v1/object/sign/task-images/${path}`, error: "InvalidRequest" },
    ];
    for (const c of cases) {
      const response = await fetch(c.url);
      const body = await response.json();
      assert.equal(response.status, 400, c.name);
      assert.equal(body.error, c.error, c.name);
      if (c.message) assert.match(body.message, c.message, c.name);
    }
  });

  it("refuses object paths that could leave the storage folder", async () => {
    const auth = { Authorization: `Bearer ${ada.session.access_token}`, "Content-Type": "image/png" };
    const cases = [
      { name: "dot segments", path: `/storage/v1/object/task-images/${ada.id}/../../../../tmp/x.png` },
      { name: "encoded dot segments", path: `/storage/v1/object/task-images/${ada.id}/%2e%2e/%2E%2E/x.png` },
      { name: "encoded slashes", path: `/storage/v1/object/task-images/${ada.id}%2F..%2F..%2Fx.png` },
      { name: "absolute", path: "/storage/v1/object/task-images/%2Ftmp%2Fx.png" },
      { name: "encoded twice", path: `/storage/v1/object/task-images/${ada.id}/%252e%252e/x.png` },
      { name: "bucket climbing out", path: `/storage/v1/object/..%2F..%2F/${ada.id}/x.png` },
      { name: "signed link climbing out", path: `/storage/v1/object/sign/task-images/${ada.id}/%2e%2e/x.png?token=t`,
        method: "GET" },
    ];
    for (const c of cases) {
      const response = await rawRequest(base, c.method ?? "POST", c.path, { headers: auth, body: png });
      assert.equal(response.status, 400, c.name);
      assert.match(response.body.error, /^Invalid(Key|Request)$/, `${c.name}: ${JSON.stringify(response.body)}`);
    }
    // Whatever got through would be a file; every stored object is a file named by its id.
    const stored = await readdir(join(base.dataDir, "storage"));
    assert.ok(stored.every((name) => name === "incoming" || /^[0-9a-f-]{36}$/.test(name)), stored.join(", "));
    assert.deepEqual(await readdir(join(base.dataDir, "storage", "incoming")), []);
  });
});
