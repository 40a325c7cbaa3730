// The interface inside the real shell, driven through WebKitWebDriver: the product window loads
// the embedded interface and starts taskling with its own pid; a new user signs up, comes back
// signed in through the e-mail link's deep link, connects the browser and reaches the workspace;
// closing the window ends taskling. Screenshots go to QM_SCREENSHOT_DIR when it is set.
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { freePort, startLocalbase } from "../../localbase/tests/client/harness.mjs";
import { commandLine, isRunning, processesMentioning, waitUntil } from "../../desktop/tests/webdriver/harness/processes.mjs";
import { By, openShell, until } from "../../desktop/tests/webdriver/shell_driver.mjs";
import { buildInterfaceFor, followLink, latestMail, uniqueEmail, writeBrowserProfile, type Localbase } from "./stack";

type Shell = Awaited<ReturnType<typeof openShell>>;

function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} must be set (ctest sets it; see ui/CMakeLists.txt)`);
  return value;
}

const PAGE_WAIT = 60_000;
const CONNECT_WAIT = 150_000;

async function screenshot(shell: Shell, name: string) {
  const folder = process.env.QM_SCREENSHOT_DIR;
  if (folder) await shell.screenshot(join(folder, `${name}.png`));
}

const heading = (shell: Shell, text: string, timeout = PAGE_WAIT) =>
  shell.driver.wait(until.elementLocated(By.xpath(`//h1[normalize-space()=${JSON.stringify(text)}]`)), timeout);
const button = (shell: Shell, text: string) =>
  shell.driver.wait(until.elementLocated(By.xpath(`//button[normalize-space()=${JSON.stringify(text)}]`)), PAGE_WAIT);
const typeInto = async (shell: Shell, selector: string, text: string) => {
  const field = await shell.driver.wait(until.elementLocated(By.css(selector)), PAGE_WAIT);
  await field.clear();
  await field.sendKeys(text);
};

// The backend the interface started: the process whose command line is the sidecar beside the shell.
function sidecarOf(shell: Shell): number[] {
  const program = join(shell.installFolder, "app/binaries/taskling");
  return processesMentioning(shell.installFolder).filter((pid: number) => commandLine(pid)[0] === program);
}

async function answers(url: string): Promise<boolean> {
  try {
    return (await fetch(url, { signal: AbortSignal.timeout(1000) })).ok;
  } catch {
    return false;
  }
}

describe("the product window", () => {
  let shell: Shell | undefined;
  afterAll(() => shell?.close());

  it("loads the embedded interface, starts taskling with the shell's pid, and ends it when closed", async () => {
    shell = await openShell({
      executable: required("QM_PRODUCT"),
      sidecar: { path: required("TASKLING_BIN") },
      // The backend the interface starts listens where no other test's does.
      environment: { WEBSOCKET_PORT: String(await freePort()) },
    });
    expect(await shell.driver.getCurrentUrl()).toBe("quillomark-app://localhost/index.html");
    await heading(shell, "Welcome back");
    await waitUntil(() => sidecarOf(shell!).length === 1);
    const [backend] = sidecarOf(shell);
    expect(commandLine(backend!).slice(1)).toEqual(["--parent-pid", String(shell.pid)]);

    await shell.endSession();
    await waitUntil(() => !isRunning(backend!));
  });
});

describe("a new user in the shell", () => {
  let localbase: Localbase;
  let work: string;
  let shell: Shell;
  let backendUrl: string;
  const email = uniqueEmail("shell-newcomer");
  const password = "correct horse battery";

  beforeAll(async () => {
    localbase = await startLocalbase();
    work = await mkdtemp(join(tmpdir(), "qm-ui-shell-"));
    const dist = join(work, "dist");
    await buildInterfaceFor(localbase, dist);
    const configHome = join(work, "config");
    await writeBrowserProfile(configHome);
    const port = await freePort();
    backendUrl = `http://127.0.0.1:${port}`;
    if (process.env.QM_SCREENSHOT_DIR) await mkdir(process.env.QM_SCREENSHOT_DIR, { recursive: true });
    shell = await openShell({
      executable: required("QM_TESTBED"),
      sidecar: { path: required("TASKLING_BIN") },
      // taskling inherits the shell's environment: localbase's secret checks the user's tokens,
      // and the browser it launches runs headless.
      environment: {
        QUILLOMARK_TEST_ASSETS: dist,
        WEBSOCKET_PORT: String(port),
        SUPABASE_JWT_SECRET: localbase.jwtSecret,
        QUILLOMARK_TEST_HEADLESS_BROWSER: "1",
        XDG_CONFIG_HOME: configHome,
      },
    });
  });

  afterAll(async () => {
    await shell?.close();
    await localbase?.stop();
    if (work) await rm(work, { recursive: true, force: true });
  });

  it("starts its backend from the interface and talks to it", async () => {
    await heading(shell, "Welcome back");
    await waitUntil(() => sidecarOf(shell).length === 1);
    expect(commandLine(sidecarOf(shell)[0]!).slice(1)).toEqual(["--parent-pid", String(shell.pid)]);
    // The backend listens on this test's port: the interface is told so, as Settings would.
    await waitUntil(() => answers(`${backendUrl}/health`));
    await shell.driver.executeScript("localStorage.setItem('backend_url', arguments[0])", backendUrl);
    await shell.driver.navigate().refresh();
    await heading(shell, "Welcome back");
    await screenshot(shell, "sign-in");
  });

  it("signs up and is shown the verification view with the local mailbox", async () => {
    await (await button(shell, "Don't have an account? Sign up")).click();
    await typeInto(shell, "input[autocomplete=name]", "Ada Lovelace");
    await typeInto(shell, "input[type=email]", email);
    await typeInto(shell, "input[type=password]", password);
    await (await button(shell, "Sign up")).click();
    await heading(shell, "Check your email");
    const mailbox = await shell.driver.findElement(By.linkText("Open local mailbox"));
    expect(await mailbox.getAttribute("href")).toBe(`${localbase.url}/_mailbox`);
    await screenshot(shell, "verification");
  });

  it("comes back signed in through the e-mail link's deep link", async () => {
    const { location } = await followLink((await latestMail(localbase, email)).link);
    expect(location?.startsWith("quillomark://auth/callback#")).toBe(true);
    // Delivered as the shell delivers a link the system opened it with (the system's hand-over of
    // quillomark: links to the running shell is covered by the shell's own tests).
    await shell.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__QUILLOMARK__.invoke("plugin:event|emit", { event: "deep-link://new-url", payload: [arguments[0]] })
         .then(() => done(null), (error) => done(String(error)));`,
      location,
    );
    await heading(shell, "Connect your browser");
    await shell.driver.wait(
      until.elementLocated(By.xpath("//*[contains(., 'is closed. Ready to connect.') or contains(., 'is currently open')]")),
      PAGE_WAIT,
    );
    await screenshot(shell, "connect");
  });

  it("connects the browser and lands on the workspace", async () => {
    const launch = await shell.driver.wait(
      until.elementLocated(By.xpath("//button[starts-with(normalize-space(), 'Launch ') or starts-with(normalize-space(), 'Relaunch ')]")),
      PAGE_WAIT,
    );
    await launch.click();
    await heading(shell, "Your tasks", CONNECT_WAIT);
    await screenshot(shell, "workspace");
  });

  it("signs out and in again with the password", async () => {
    await (await button(shell, "Sign out")).click();
    await heading(shell, "Welcome back");
    await typeInto(shell, "input[type=email]", email);
    await typeInto(shell, "input[type=password]", password);
    await (await button(shell, "Sign in")).click();
    await heading(shell, "Your tasks");
  });

  it("ends taskling when the window closes", async () => {
    const [backend] = sidecarOf(shell);
    expect(backend).toBeDefined();
    await shell.endSession();
    await waitUntil(() => !isRunning(backend!));
  });
});
