// The real shell (the test build, serving ./page) driven through WebKitWebDriver under Xvfb.
import assert from "node:assert/strict";
import { readFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { By } from "selenium-webdriver";
import { ChildProcess } from "./harness/child_process.mjs";
import { commandLine, isRunning, waitUntil } from "./harness/processes.mjs";
import { DesktopSession, openShell } from "./shell_driver.mjs";

const testbed = process.env.QM_TESTBED;
if (!testbed) throw new Error("QM_TESTBED must name the quillomark-dev-testbed executable");
const page = fileURLToPath(new URL("./page", import.meta.url));
const options = { timeout: 120_000 };

// Stands in for the backend: says how it was started, then lives until its input closes.
const sidecarScript = `#!/bin/sh
echo "started $*"
while IFS= read -r line; do :; done
`;

// A bridge call made by the page; its answer, or an error with the bridge's rejection.
async function invoke(driver, command, args = {}) {
  const answer = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.__QUILLOMARK__.invoke(arguments[0], arguments[1]).then((value) => done({ value }), (error) => done({ error: String(error) }));`,
    command, args);
  if (answer.error !== undefined) throw new Error(`${command}: ${answer.error}`);
  return answer.value;
}

describe("a shell driven through WebDriver", options, () => {
  let shell;
  before(async () => {
    shell = await openShell({ executable: testbed, sidecar: { script: sidecarScript }, environment: { QUILLOMARK_TEST_ASSETS: page } });
  });
  after(() => shell?.close());

  test("saves a screenshot of the window's page, first thing after opening", async () => {
    const folder = mkdtempSync(join(tmpdir(), "qm-webdriver-shot-"));
    try {
      const file = join(folder, "window.png");
      await shell.screenshot(file);
      const png = readFileSync(file);
      assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
      // The image is the page's viewport: its size in pixels is the window's inner size.
      const [width, height] = await shell.driver.executeScript(
        "return [innerWidth * devicePixelRatio, innerHeight * devicePixelRatio]");
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [width, height]);
      // The paint pulse leaves nothing behind in the page.
      assert.equal(await shell.driver.executeScript("return window.__quillomarkPaintPulse === undefined"), true);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  test("shows the served page in its window", async () => {
    assert.equal(await shell.driver.getCurrentUrl(), "quillomark-app://localhost/index.html");
    assert.equal(await shell.driver.getTitle(), "Quillomark WebDriver page");
    assert.equal(await shell.driver.findElement(By.css("h1")).getText(), "Driven shell");
  });

  test("types into the page and clicks it as a user would", async () => {
    const name = shell.driver.findElement(By.id("name"));
    await name.clear();
    await name.sendKeys("Ada Lovelace");
    await shell.driver.findElement(By.id("greet")).click();
    assert.equal(await shell.driver.findElement(By.id("greeting")).getText(), "Hello, Ada Lovelace");
  });

  test("runs script that reaches the bridge of this very shell", async () => {
    assert.equal(await invoke(shell.driver, "get_app_pid"), shell.pid);
    assert.equal(await invoke(shell.driver, "plugin:app|name"), "Quillomark");
  });

});

// Starts the stand-in sidecar from the page as the interface starts the backend; its pid.
const spawnSidecar = `const done = arguments[arguments.length - 1];
  const bridge = window.__QUILLOMARK__;
  const channel = bridge.channel(() => {});
  bridge.invoke("plugin:shell|spawn", {
    program: "binaries/taskling", args: ["--parent-pid", String(arguments[0])], options: { sidecar: true }, onEvent: channel.id,
  }).then(done, (error) => done(String(error)));`;

describe("the shell's life under WebDriver", options, () => {
  const openTestbed = (more = {}) =>
    openShell({ executable: testbed, sidecar: { script: sidecarScript }, environment: { QUILLOMARK_TEST_ASSETS: page }, ...more });

  test("ending the session closes the window, and the shell ends with its sidecar", async () => {
    const shell = await openTestbed();
    try {
      const sidecar = await shell.driver.executeAsyncScript(spawnSidecar, shell.pid);
      assert.equal(typeof sidecar, "number", `spawning the sidecar failed: ${sidecar}`);
      assert.deepEqual(commandLine(sidecar).slice(-3), [join(shell.installFolder, "app/binaries/taskling"), "--parent-pid", String(shell.pid)]);

      await shell.endSession();
      assert.equal(isRunning(shell.pid), false);
      await waitUntil(() => !isRunning(sidecar));
    } finally {
      await shell.close();
    }
  });

  test("a driven shell runs beside the user's own instance instead of handing its start to it", async () => {
    const desktop = await DesktopSession.start();
    let own;
    let shell;
    try {
      // The user's shell, started normally, owns the application's name on the session bus.
      own = new ChildProcess(testbed, [], { ...desktop.environment(), QUILLOMARK_TEST_ASSETS: page });
      const ownReady = await own.waitForLine((line) => line.includes("QMPAGE ready"));
      assert.ok(ownReady.endsWith(`ready ${own.pid}`), ownReady);

      shell = await openTestbed({ desktop });
      assert.equal(await invoke(shell.driver, "get_app_pid"), shell.pid);
      assert.notEqual(shell.pid, own.pid);
      assert.equal(own.running, true);
    } finally {
      await shell?.close();
      await own?.stop();
      await desktop.close();
    }
  });
});
