// Sign-up, sign-in, e-mail links, refresh and password reset through the unmodified client.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  claimsOf, clientFor, followLink, latestMail, mailsTo, redirectTarget, signedInUser, startLocalbase, uniqueEmail,
} from "./harness.mjs";

describe("with e-mail confirmation on", () => {
  let base;
  before(async () => { base = await startLocalbase(); });
  after(async () => { await base?.stop(); });

  it("signs up, mails a confirmation link, and the link gives a session", async () => {
    const client = clientFor(base);
    const email = uniqueEmail("new");
    const { data, error } = await client.auth.signUp({
      email, password: "first-password", options: { data: { name: "Ada" }, emailRedirectTo: redirectTarget },
    });
    assert.equal(error, null);
    assert.equal(data.session, null, "no session before the address is confirmed");
    assert.equal(data.user.email, email);
    assert.equal(data.user.user_metadata.name, "Ada");

    const refused = await client.auth.signInWithPassword({ email, password: "first-password" });
    assert.equal(refused.error?.code, "email_not_confirmed");

    const mail = await latestMail(base, email);
    assert.equal(mail.type, "confirmation");
    const page = await fetch(`${base.url}/_mailbox`);
    assert.match(page.headers.get("content-type"), /^text\/html/);
    assert.ok((await page.text()).includes(`href="${mail.link.replaceAll("&", "&amp;")}"`), "a person can click the link");
    const { location, fragment } = await followLink(mail.link);
    assert.ok(location.startsWith(`${redirectTarget}#`), location);
    assert.equal(fragment.type, "signup");
    assert.equal(fragment.token_type, "bearer");

    const restored = await client.auth.setSession({
      access_token: fragment.access_token, refresh_token: fragment.refresh_token,
    });
    assert.equal(restored.error, null);
    assert.equal(restored.data.user.email, email);
    assert.ok(restored.data.user.email_confirmed_at);

    const again = await followLink(mail.link);
    assert.equal(again.fragment.error_code, "otp_expired", "a link works once");
  });

  it("signs in with the mail's code instead of its link, and voids a code after wrong guesses", async () => {
    const email = uniqueEmail("code");
    const client = clientFor(base);
    await client.auth.signUp({ email, password: "code-password" });
    const mail = await latestMail(base, email);
    assert.match(mail.code, /^\d{6}$/);
    const wrong = mail.code === "000000" ? "000001" : "000000";

    const refused = await client.auth.verifyOtp({ email, token: wrong, type: "signup" });
    assert.equal(refused.error?.code, "otp_expired");
    const { data, error } = await client.auth.verifyOtp({ email, token: mail.code, type: "signup" });
    assert.equal(error, null);
    assert.equal(data.user.email, email);
    assert.equal((await followLink(mail.link)).fragment.error_code, "otp_expired", "the code spent the link too");

    const guessed = uniqueEmail("guessed");
    await client.auth.signUp({ email: guessed, password: "guess-password" });
    const { code } = await latestMail(base, guessed);
    for (let attempt = 0; attempt < 5; attempt += 1) {
      await client.auth.verifyOtp({ email: guessed, token: code === "000000" ? "000001" : "000000", type: "signup" });
    }
    const late = await client.auth.verifyOtp({ email: guessed, token: code, type: "signup" });
    assert.equal(late.error?.code, "otp_expired", "five wrong guesses void the right code");
  });

  it("issues access tokens with the claims of the hosted service", async () => {
    const user = await signedInUser(base, "claims", { name: "Grace" });
    const claims = claimsOf(user.session.access_token);
    assert.equal(claims.sub, user.id);
    assert.equal(claims.aud, "authenticated");
    assert.equal(claims.role, "authenticated");
    assert.equal(claims.email, user.email);
    assert.equal(claims.iss, `${base.url}/auth/v1`);
    assert.equal(claims.aal, "aal1");
    assert.equal(claims.amr[0].method, "password");
    assert.equal(claims.user_metadata.name, "Grace");
    assert.equal(claims.session_id.length, 36);
    assert.equal(claims.exp - claims.iat, 3600);
  });

  it("sends links only to allowed targets", async () => {
    const client = clientFor(base);
    const email = uniqueEmail("redirect");
    await client.auth.signUp({ email, password: "some-password", options: { emailRedirectTo: "https://evil.example/" } });
    const { location } = await followLink((await latestMail(base, email)).link);
    assert.ok(location.startsWith("quillomark://auth/callback#access_token="), location);
  });

  it("resets a password through the mailbox link of type recovery", async () => {
    const user = await signedInUser(base, "reset");
    const client = clientFor(base);
    assert.equal((await client.auth.resetPasswordForEmail(user.email, { redirectTo: redirectTarget })).error, null);
    const mail = await latestMail(base, user.email);
    assert.equal(mail.type, "recovery");
    const { fragment } = await followLink(mail.link);
    assert.equal(fragment.type, "recovery");

    await client.auth.setSession({ access_token: fragment.access_token, refresh_token: fragment.refresh_token });
    assert.equal(claimsOf(fragment.access_token).amr[0].method, "recovery");
    const same = await client.auth.updateUser({ password: user.password });
    assert.equal(same.error?.code, "same_password");
    assert.equal((await client.auth.updateUser({ password: "a-new-password" })).error, null);

    const fresh = clientFor(base);
    assert.equal((await fresh.auth.signInWithPassword({ email: user.email, password: user.password })).error?.code,
      "invalid_credentials");
    assert.equal((await fresh.auth.signInWithPassword({ email: user.email, password: "a-new-password" })).error, null);
  });

  it("answers an unknown address's reset like a known one and mails nothing", async () => {
    const email = uniqueEmail("nobody");
    assert.equal((await clientFor(base).auth.resetPasswordForEmail(email)).error, null);
    assert.deepEqual(await mailsTo(base, email), []);
  });

  it("exchanges a PKCE code for a session, only with the right verifier", async () => {
    const client = clientFor(base, { flowType: "pkce" });
    const email = uniqueEmail("pkce");
    await client.auth.signUp({ email, password: "pkce-password", options: { emailRedirectTo: redirectTarget } });
    const mail = await latestMail(base, email);
    assert.match(mail.link, /token=pkce_/);
    const { query } = await followLink(mail.link);
    assert.ok(query.code, "the redirect carries a code, not tokens");

    const stranger = clientFor(base, { flowType: "pkce" });
    const wrong = await stranger.auth.exchangeCodeForSession(query.code);
    assert.ok(wrong.error, "a client without the verifier cannot use the code");

    const { data, error } = await client.auth.exchangeCodeForSession(query.code);
    assert.equal(error, null);
    assert.equal(data.user.email, email);
  });

  it("ends sessions on sign-out", async () => {
    const user = await signedInUser(base, "logout");
    const token = user.session.access_token;
    assert.equal((await user.client.auth.signOut()).error, null);
    const answer = await fetch(`${base.url}/auth/v1/user`, {
      headers: { apikey: base.anonKey, Authorization: `Bearer ${token}` },
    });
    assert.equal(answer.status, 403);
    assert.equal((await answer.json()).code, "session_not_found");
    // ...which the client reads as a session that is gone.
    const { error } = await clientFor(base).auth.getUser(token);
    assert.equal(error?.name, "AuthSessionMissingError");
  });

  it("refuses what the client must refuse", async () => {
    const user = await signedInUser(base, "refusals");
    const client = clientFor(base);
    const { data: spent } = await client.auth.refreshSession({ refresh_token: user.session.refresh_token });
    assert.ok(spent.session, "the first use of a refresh token works");

    const cases = [
      { name: "wrong password", run: () => client.auth.signInWithPassword({ email: user.email, password: "nope-nope" }),
        status: 400, code: "invalid_credentials" },
      { name: "unknown address", run: () => client.auth.signInWithPassword({ email: uniqueEmail("x"), password: "whatever1" }),
        status: 400, code: "invalid_credentials" },
      { name: "weak password", run: () => client.auth.signUp({ email: uniqueEmail("weak"), password: "12345" }),
        status: 422, code: "weak_password" },
      { name: "reused refresh token",
        run: () => client.auth.refreshSession({ refresh_token: user.session.refresh_token }),
        status: 400, code: "refresh_token_already_used" },
      { name: "the reuse ended the session, successor included",
        run: () => client.auth.refreshSession({ refresh_token: spent.session.refresh_token }),
        status: 400, code: "refresh_token_not_found" },
      { name: "made-up refresh token", run: () => client.auth.refreshSession({ refresh_token: "made-up" }),
        status: 400, code: "refresh_token_not_found" },
      { name: "invalid e-mail", run: () => client.auth.signUp({ email: "not-an-address", password: "long-enough" }),
        status: 400, code: "validation_failed" },
    ];
    for (const c of cases) {
      const { error } = await c.run();
      assert.equal(error?.status, c.status, c.name);
      assert.equal(error?.code, c.code, c.name);
    }
  });

  it("refuses addresses the hosted service would not take, on sign-up, invitation and address change", async () => {
    const user = await signedInUser(base, "changer");
    const admin = clientFor(base, { key: base.serviceRoleKey });
    const operations = {
      "sign-up": (email) => clientFor(base).auth.signUp({ email, password: "long-enough" }),
      invitation: (email) => admin.auth.admin.inviteUserByEmail(email),
      "address change": (email) => user.client.auth.updateUser({ email }),
    };
    for (const email of ["<b>ada</b>@example.com", "ada@example.com<img src=x>", '"ada"@example.com', "ada@exa_mple.com"]) {
      for (const [operation, run] of Object.entries(operations)) {
        const { error } = await run(email);
        assert.equal(error?.status, 400, `${operation} with ${email}`);
        assert.equal(error?.code, "validation_failed", `${operation} with ${email}`);
        assert.equal(error?.message, "Unable to validate email address: invalid format", `${operation} with ${email}`);
      }
      assert.deepEqual(await mailsTo(base, email), [], `nothing is mailed to ${email}`);
    }
  });

  it("hides whether an address has an account when it signs up again", async () => {
    const user = await signedInUser(base, "existing");
    const { data, error } = await clientFor(base).auth.signUp({ email: user.email, password: "another-password" });
    assert.equal(error, null);
    assert.equal(data.session, null);
    assert.deepEqual(data.user.identities, [], "the client's documented sign of an existing user");
    assert.notEqual(data.user.id, user.id);
  });

  it("keeps the gateway's rules for API keys and browser pages", async () => {
    const settings = await fetch(`${base.url}/auth/v1/settings`);
    assert.equal(settings.status, 401, "no key, no answer");
    const wrongKey = await fetch(`${base.url}/auth/v1/settings`, { headers: { apikey: "guess" } });
    assert.equal(wrongKey.status, 401);
    const keyed = await fetch(`${base.url}/auth/v1/settings`, { headers: { apikey: base.anonKey } });
    assert.equal((await keyed.json()).mailer_autoconfirm, false);

    const preflight = await fetch(`${base.url}/rest/v1/tasks`, {
      method: "OPTIONS",
      headers: { Origin: "http://web.view", "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "apikey, authorization, prefer, content-profile, x-client-info" },
    });
    assert.equal(preflight.status, 200);
    assert.equal(preflight.headers.get("access-control-allow-origin"), "*");
    for (const header of ["apikey", "authorization", "prefer", "content-profile", "x-client-info", "range"]) {
      assert.match(preflight.headers.get("access-control-allow-headers"), new RegExp(`\\b${header}\\b`));
    }
    assert.match(keyed.headers.get("access-control-expose-headers"), /content-range/);
  });

  it("lets the service role invite, and nobody else", async () => {
    const email = uniqueEmail("invited");
    const admin = clientFor(base, { key: base.serviceRoleKey });
    const { data, error } = await admin.auth.admin.inviteUserByEmail(email, { redirectTo: "quillomark://auth/callback" });
    assert.equal(error, null);
    assert.equal(data.user.email, email);
    const mail = await latestMail(base, email);
    assert.equal(mail.type, "invite");
    const { fragment } = await followLink(mail.link);
    assert.equal(fragment.type, "invite");

    const again = await admin.auth.admin.inviteUserByEmail(email);
    assert.equal(again.error?.code, "email_exists");

    const user = await signedInUser(base, "not-admin");
    const response = await fetch(`${base.url}/auth/v1/invite`, {
      method: "POST",
      headers: { apikey: base.anonKey, Authorization: `Bearer ${user.session.access_token}`,
        "Content-Type": "application/json" },
      body: JSON.stringify({ email: uniqueEmail("sneaky") }),
    });
    assert.equal(response.status, 403);
  });
});

describe("with e-mail confirmation off and short-lived access tokens", () => {
  let base;
  before(async () => { base = await startLocalbase({ email_confirmation: false, jwt_expiry: 30 }); });
  after(async () => { await base?.stop(); });

  it("signs up straight into a session, and refuses a second account for the address", async () => {
    const email = uniqueEmail("instant");
    const client = clientFor(base);
    const { data, error } = await client.auth.signUp({ email, password: "instant-password" });
    assert.equal(error, null);
    assert.ok(data.session?.access_token);
    assert.deepEqual(await mailsTo(base, email), []);

    const twice = await clientFor(base).auth.signUp({ email, password: "instant-password" });
    assert.equal(twice.error?.status, 422);
    assert.equal(twice.error?.code, "user_already_exists");
  });

  it("refreshes a token that is about to expire when the session is read", async () => {
    const client = clientFor(base);
    const email = uniqueEmail("refresh");
    const { data } = await client.auth.signUp({ email, password: "refresh-password" });
    const events = [];
    client.auth.onAuthStateChange((event) => events.push(event));

    const { data: current, error } = await client.auth.getSession();
    assert.equal(error, null);
    assert.ok(events.includes("TOKEN_REFRESHED"), `events: ${events}`);
    assert.notEqual(current.session.refresh_token, data.session.refresh_token, "refresh tokens rotate");
    assert.equal(claimsOf(current.session.access_token).session_id, claimsOf(data.session.access_token).session_id);
    const { data: user } = await client.auth.getUser();
    assert.equal(user.user.email, email);
  });

  it("changes the address at once and keeps metadata updates", async () => {
    const client = clientFor(base);
    await client.auth.signUp({ email: uniqueEmail("mover"), password: "mover-password", options: { data: { name: "M" } } });
    const target = uniqueEmail("moved");
    const { data, error } = await client.auth.updateUser({ email: target, data: { team: "blue", name: null } });
    assert.equal(error, null);
    assert.equal(data.user.email, target);
    assert.deepEqual(data.user.user_metadata, { team: "blue" }, "a null value removes the key");
  });
});
