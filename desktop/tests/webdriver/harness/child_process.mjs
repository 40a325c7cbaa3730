// A helper process of a test (Xvfb, the session bus, WebKitWebDriver): its output lines can be
// awaited, and it dies with the test runner however that ends, even by SIGKILL, because it is
// started under setpriv's parent-death signal.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

export class ChildProcess {
  #child;
  #lines = [];
  #waiters = new Set();
  #exit = null;
  #closed = false; // the process ended and all its output has been read

  constructor(program, args, environment) {
    this.program = program;
    this.#child = spawn("/usr/bin/setpriv", ["--pdeathsig", "SIGKILL", "--", program, ...args], {
      env: environment,
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.exited = new Promise((resolve) => {
      this.#child.on("error", (error) => this.#ended({ code: null, signal: null, error }, resolve));
      this.#child.on("exit", (code, signal) => this.#ended({ code, signal }, resolve));
    });
    this.#child.on("close", () => {
      this.#closed = true;
      for (const waiter of this.#waiters) waiter.check();
    });
    for (const stream of [this.#child.stdout, this.#child.stderr]) {
      createInterface({ input: stream }).on("line", (line) => {
        this.#lines.push(line);
        for (const waiter of this.#waiters) waiter.check();
      });
    }
  }

  get pid() {
    return this.#child.pid;
  }

  get running() {
    return this.#exit === null;
  }

  // Standard output and error together, in the order they came.
  get lines() {
    return [...this.#lines];
  }

  // The first line that matches; rejects when the process ends without one.
  waitForLine(matches) {
    return new Promise((resolve, reject) => {
      const waiter = {
        check: () => {
          const line = this.#lines.find(matches);
          if (line !== undefined) {
            this.#waiters.delete(waiter);
            resolve(line);
          } else if (this.#closed) {
            this.#waiters.delete(waiter);
            reject(new Error(`${this.program} ended (${describeExit(this.#exit)}) before the awaited line; its output:\n` +
              this.#lines.map((text) => `  ${text}`).join("\n")));
          }
        },
      };
      this.#waiters.add(waiter);
      waiter.check();
    });
  }

  // SIGTERM, and SIGKILL for a process that does not end on it within `patience` milliseconds.
  async stop(patience = 10_000) {
    if (this.#exit !== null) return this.#exit;
    this.#child.kill("SIGTERM");
    const killLater = setTimeout(() => this.#child.kill("SIGKILL"), patience);
    const exit = await this.exited;
    clearTimeout(killLater);
    return exit;
  }

  #ended(exit, resolve) {
    if (this.#exit !== null) return;
    this.#exit = exit;
    if (exit.error) this.#closed = true;
    for (const waiter of this.#waiters) waiter.check();
    resolve(exit);
  }
}

export function describeExit({ code, signal, error }) {
  if (error) return error.message;
  return signal ? `signal ${signal}` : `status ${code}`;
}
