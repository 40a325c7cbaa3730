// A new user meets Quillomark in a browser: sign-up, the confirmation link from the mailbox,
// sign-in, connecting the browser through the real taskling, the workspace; the session survives a
// reload; signing out stops the status polling; tokens never reach the console.
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { followLink, latestMail, startStack, uniqueEmail, type Stack } from "./stack";

const CHROMIUM = process.env.QM_CHROMIUM ?? "/usr/bin/chromium";
const LONG_WAIT = { timeout: 120_000 };

let stack: Stack;
let browser: Browser;
let page: Page;
const consoleLines: string[] = [];

beforeAll(async () => {
  stack = await startStack();
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ["--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  page = await browser.newPage();
  page.on("console", (message) => consoleLines.push(message.text()));
  page.on("pageerror", (error) => consoleLines.push(error.message));
  await page.addInitScript((backendUrl) => localStorage.setItem("backend_url", backendUrl), stack.tasklingUrl);
});

afterAll(async () => {
  await browser?.close();
  await stack?.stop();
});

// A heading that does not come says what the page and the backend showed instead.
const heading = (name: string) => {
  const locator = page.getByRole("heading", { name });
  return {
    waitFor: (options?: { timeout: number }) =>
      locator.waitFor(options).catch(async (error: Error) => {
        const shown = await page.locator("body").innerText().catch(() => "(the page could not be read)");
        throw new Error(
          `${error.message}\nThe page shows:\n${shown}\ntaskling's last lines:\n${stack.tasklingOutput.slice(-25).join("\n")}`,
        );
      }),
  };
};
const button = (name: string | RegExp) => page.getByRole("button", { name });

describe("a new user in the browser", () => {
  const email = uniqueEmail("newcomer");
  const password = "correct horse battery";

  it("signs up and is asked to confirm the address, with the local mailbox offered", async () => {
    await page.goto(stack.appUrl);
    await heading("Welcome back").waitFor();
    await button("Don't have an account? Sign up").click();
    await page.getByLabel("Full name").fill("Ada Lovelace");
    await page.getByLabel("Email").fill(email);
    await page.getByLabel("Password").fill(password);
    await button("Sign up").click();
    await heading("Check your email").waitFor();
    await page.getByText(`We sent a verification link to ${email}. Click the link to verify your account.`).waitFor();
    expect(await page.getByRole("link", { name: "Open local mailbox" }).getAttribute("href")).toBe(
      `${stack.localbase.url}/_mailbox`,
    );
  });

  it("confirms through the mailed link, signs in and reaches the connect screen without Skip", async () => {
    const mail = await latestMail(stack.localbase, email);
    const landing = await followLink(mail.link);
    expect(landing.location?.startsWith("quillomark://auth/callback#")).toBe(true);

    await button("Back to sign in").click();
    await page.getByLabel("Password").fill(password);
    await button("Sign in").click();
    await heading("Connect your browser").waitFor();
    await page.getByText(/is closed\. Ready to connect\.|is currently open/).waitFor();
    expect(await button("Skip").count()).toBe(0);
  });

  it("connects the browser through taskling and lands on the workspace", async () => {
    await button(/^(Launch|Relaunch) /).click();
    await heading("Your tasks").waitFor(LONG_WAIT);
    await page.getByText(/connected$/).waitFor();
    const status = await fetch(`${stack.tasklingUrl}/chrome/status`, {
      headers: { Authorization: `Bearer ${await accessToken()}` },
    }).then((response) => response.json());
    expect(status.connected).toBe(true);
  });

  it("keeps the session and the finished onboarding across a reload", async () => {
    await page.reload();
    await heading("Your tasks").waitFor();
    expect(await page.getByText(email).count()).toBe(1);
  });

  it("stops polling the browser status after signing out", async () => {
    const statusCalls: string[] = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/chrome/status")) statusCalls.push(request.url());
    });
    await page.waitForRequest((request) => request.url().endsWith("/chrome/status"), { timeout: 15_000 });
    await button("Sign out").click();
    await heading("Welcome back").waitFor();
    const afterSignOut = statusCalls.length;
    await page.waitForTimeout(6_000);
    expect(statusCalls.length).toBe(afterSignOut);
    expect(await page.evaluate(() => localStorage.getItem("rookwise.auth.token"))).toBeNull();
  });

  it("never wrote a token to the console", async () => {
    await page.getByLabel("Email").fill(email);
    await page.getByLabel("Password").fill(password);
    await button("Sign in").click();
    await heading("Your tasks").waitFor();
    const session = await page.evaluate(() => JSON.parse(localStorage.getItem("rookwise.auth.token") ?? "null"));
    expect(session?.access_token).toBeTruthy();
    const leaks = consoleLines.filter(
      (line) => line.includes(session.access_token) || line.includes(session.refresh_token),
    );
    expect(leaks).toEqual([]);
  });

  it("replaces the page with the load-error page on an uncaught error", async () => {
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error("thrown by a click handler");
      });
    });
    await heading("Load error").waitFor();
    await page.getByText("thrown by a click handler").first().waitFor();
  });
});

async function accessToken(): Promise<string> {
  return page.evaluate(() => JSON.parse(localStorage.getItem("rookwise.auth.token") ?? "{}").access_token);
}
