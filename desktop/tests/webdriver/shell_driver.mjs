// Opens the real desktop shell under WebDriver: a private Xvfb display and session bus, the shell
// installed in a temporary folder (optionally with binaries/taskling beside it), WebKitWebDriver,
// and a session on the shell, which the driver starts with --automation so that it lets itself be
// driven. Everything started here ends in close(), whatever state it was left in.
//
//   const shell = await openShell({ executable, environment: { QUILLOMARK_TEST_ASSETS: pages } });
//   try {
//     await shell.driver.findElement(By.css("button")).click();
//     await shell.screenshot("/tmp/shell.png");
//     await shell.endSession();      // the window closes and the shell exits
//   } finally {
//     await shell.close();
//   }
import { readFileSync, writeFileSync } from "node:fs";
import { WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { DesktopSession } from "./harness/desktop_session.mjs";
import { childrenRunning, isRunning, processesMentioning, waitUntil } from "./harness/processes.mjs";
import { installShell } from "./harness/shell_install.mjs";
import { startWebKitWebDriver } from "./harness/webkit_web_driver.mjs";

const paintPulse = readFileSync(new URL("./harness/paint_pulse.js", import.meta.url), "utf8");
const stopPatience = 10_000; // milliseconds a process gets to end on SIGTERM before SIGKILL

// executable: the shell to run (quillomark-dev, or quillomark-dev-testbed with
//   QUILLOMARK_TEST_ASSETS in `environment`); it runs as a copy named quillomark-dev.
// sidecar: { path } or { script } for binaries/taskling beside the copy; none by default.
// environment: added to the session's environment for the driver and so for the shell.
// args: more command-line arguments for the shell.
// desktop: a DesktopSession to run in, shared with other programs of the test, which then also
//   closes it; by default the shell gets a desktop of its own.
/**
 * @param {{ executable: string, sidecar?: { path?: string, script?: string },
 *           environment?: Record<string, string>, args?: string[], desktop?: DesktopSession }} options
 */
export async function openShell({ executable, sidecar, environment = {}, args = [], desktop }) {
  const shell = new DrivenShell(desktop);
  try {
    await shell.open({ executable, sidecar, environment, args });
    return shell;
  } catch (error) {
    await shell.close();
    throw error;
  }
}

export { DesktopSession };

class DrivenShell {
  #desktop = null;
  #ownsDesktop;
  #install = null;
  #webDriver = null;

  constructor(desktop) {
    this.#desktop = desktop ?? null;
    this.#ownsDesktop = desktop === undefined;
  }

  async open({ executable, sidecar, environment, args }) {
    this.#desktop ??= await DesktopSession.start();
    this.#install = installShell(executable, sidecar);
    /** The shell's environment: the desktop session's and the caller's. */
    this.environment = { ...this.#desktop.environment(), ...environment };
    this.#webDriver = await startWebKitWebDriver(this.environment);
    const capabilities = { "webkitgtk:browserOptions": { binary: this.#install.executable, args: ["--automation", ...args] } };
    /** The selenium-webdriver WebDriver of the session. */
    this.driver = WebDriver.createSession(new Executor(new HttpClient(this.#webDriver.url)), capabilities);
    await this.driver.getSession(); // createSession returns at once; the session is there only now
    const [pid] = childrenRunning(this.#webDriver.process.pid, this.#install.executable);
    if (pid === undefined) throw new Error("the WebDriver session opened, but no shell runs under WebKitWebDriver");
    /** The shell's process id. */
    this.pid = pid;
  }

  /** The folder holding app/quillomark-dev and app/binaries/taskling. */
  get installFolder() {
    return this.#install.root;
  }

  /** The shell's copy of the executable, app/quillomark-dev. */
  get executable() {
    return this.#install.executable;
  }

  /** Standard output and error of the driver and the shell (the test build's page console too). */
  output() {
    return this.#webDriver.process.lines;
  }

  /** The first output line that matches; rejects when the driver ends first. */
  waitForOutput(matches) {
    return this.#webDriver.process.waitForLine(matches);
  }

  /** Saves the window's page as PNG. */
  async screenshot(file) {
    await this.driver.executeScript(paintPulse, true);
    try {
      writeFileSync(file, Buffer.from(await this.driver.takeScreenshot(), "base64"));
    } finally {
      await this.driver.executeScript(paintPulse, false);
    }
  }

  /** Ends the WebDriver session: the shell closes its window and exits. Resolves once it has. */
  async endSession() {
    await this.driver.quit();
    await waitUntil(() => !isRunning(this.pid));
  }

  /** Ends every process this shell started or left behind and removes its folders. */
  async close() {
    // Without a session the driver cannot be asked anything: the shell is ended by signal, then
    // whatever still runs from its folder (the sidecar), then the servers.
    if (this.pid !== undefined) await stopProcess(this.pid);
    if (this.#install) await Promise.all(processesMentioning(this.#install.root).map(stopProcess));
    await this.#webDriver?.process.stop(stopPatience);
    if (this.#ownsDesktop) await this.#desktop?.close();
    this.#install?.remove();
  }
}

async function stopProcess(pid) {
  if (!signal(pid, "SIGTERM")) return;
  const kill = setTimeout(() => signal(pid, "SIGKILL"), stopPatience);
  await waitUntil(() => !isRunning(pid));
  clearTimeout(kill);
}

function signal(pid, name) {
  try {
    process.kill(pid, name);
    return true;
  } catch {
    return false;
  }
}

// Suites of other folders find elements with the same selenium-webdriver as the harness.
export { By, until } from "selenium-webdriver";
