// A private desktop for one shell: an Xvfb display and a session bus, with temporary home and XDG
// folders, as the C++ shell tests have (tests/shell/shell_session.cpp).
import { mkdirSync, mkdtempSync, chmodSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { ChildProcess } from "./child_process.mjs";

const busConfig = fileURLToPath(new URL("../../support/session-bus.conf", import.meta.url));
const systemPath = "/usr/bin:/bin";

export class DesktopSession {
  #xvfb = null;
  #bus = null;

  constructor() {
    this.root = mkdtempSync(join(tmpdir(), "qm-webdriver-"));
    for (const folder of ["home", "config", "data", "cache", "runtime"]) mkdirSync(join(this.root, folder));
    chmodSync(join(this.root, "runtime"), 0o700);
  }

  static async start() {
    const session = new DesktopSession();
    try {
      await session.#startServers();
      return session;
    } catch (error) {
      await session.close();
      throw error;
    }
  }

  // The environment of a desktop program in this session (nothing inherited from the test).
  environment() {
    return {
      PATH: systemPath,
      LANG: "C.UTF-8",
      HOME: join(this.root, "home"),
      XDG_CONFIG_HOME: join(this.root, "config"),
      XDG_DATA_HOME: join(this.root, "data"),
      XDG_CACHE_HOME: join(this.root, "cache"),
      XDG_RUNTIME_DIR: join(this.root, "runtime"),
      DISPLAY: this.display,
      DBUS_SESSION_BUS_ADDRESS: this.busAddress,
      GDK_BACKEND: "x11",
      // Software rendering under Xvfb: without these WebKit draws a blank window or tries GPU paths.
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      WEBKIT_DISABLE_DMABUF_RENDERER: "1",
      LIBGL_ALWAYS_SOFTWARE: "1",
      NO_AT_BRIDGE: "1",
    };
  }

  async close() {
    await Promise.all([this.#bus?.stop(), this.#xvfb?.stop()]);
    rmSync(this.root, { recursive: true, force: true });
  }

  async #startServers() {
    // Xvfb picks a free display itself and names it on standard output: no race between tests.
    this.#xvfb = new ChildProcess("/usr/bin/Xvfb", ["-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
      { PATH: systemPath });
    this.display = `:${await this.#xvfb.waitForLine((line) => /^\d+$/.test(line))}`;
    this.#bus = new ChildProcess("/usr/bin/dbus-daemon", [`--config-file=${busConfig}`, "--nofork", "--print-address=1"],
      { PATH: systemPath, XDG_RUNTIME_DIR: join(this.root, "runtime") });
    this.busAddress = await this.#bus.waitForLine((line) => line.startsWith("unix:"));
  }
}
