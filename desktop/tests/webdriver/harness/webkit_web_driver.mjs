// WebKitWebDriver (Debian's webkit2gtk-driver) on a free port of the loopback interface. The
// shells it launches inherit its environment, so it runs in the environment of the desktop session.
import { accessSync, constants } from "node:fs";
import { createServer } from "node:net";
import { setTimeout as delay } from "node:timers/promises";
import { ChildProcess } from "./child_process.mjs";

const program = "/usr/bin/WebKitWebDriver";
const pollInterval = 25; // milliseconds between looks at a condition that has no event

export async function startWebKitWebDriver(environment) {
  try {
    accessSync(program, constants.X_OK);
  } catch {
    throw new Error(`${program} not found: install webkit2gtk-driver (./qm setup)`);
  }
  // The driver cannot report a port it chose itself, so it gets one that was free a moment ago;
  // should another process take it first, the driver exits and the next free port is tried.
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const driver = new ChildProcess(program, [`--port=${port}`, "--host=local"], environment);
    const url = `http://127.0.0.1:${port}`;
    if (await answers(url, driver)) return { url, process: driver };
    if (attempt === 3) {
      throw new Error(`WebKitWebDriver did not start; its output:\n${driver.lines.map((line) => `  ${line}`).join("\n")}`);
    }
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Whether the driver's status endpoint answers before the driver ends.
async function answers(url, driver) {
  while (driver.running) {
    try {
      const response = await fetch(`${url}/status`);
      if (response.ok) return true;
    } catch {
      // Not listening yet.
    }
    await delay(pollInterval);
  }
  return false;
}
