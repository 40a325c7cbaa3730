// Processes this test did not start itself (the shell is WebKitWebDriver's child), seen through /proc.
import { readFileSync, readdirSync, readlinkSync } from "node:fs";
import { setTimeout as delay } from "node:timers/promises";

const pollInterval = 25; // milliseconds between looks at /proc

// The state letter and parent of a process, or null once it is gone. A zombie counts as gone:
// it has ended and only waits for its parent to collect its status.
function status(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    // The command name in parentheses may contain anything, so the fields are read after it.
    const [state, parent] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return state === "Z" || state === "X" ? null : { state, parent: Number(parent) };
  } catch {
    return null;
  }
}

export function isRunning(pid) {
  return status(pid) !== null;
}

// The running children of `parent` whose program is `executable`.
export function childrenRunning(parent, executable) {
  return runningPids().filter((pid) => status(pid)?.parent === parent && programOf(pid) === executable);
}

// The running processes whose command line names something in `folder`.
export function processesMentioning(folder) {
  return runningPids().filter((pid) => commandLine(pid).some((argument) => argument.startsWith(`${folder}/`)));
}

function runningPids() {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .map(Number)
    .filter(isRunning);
}

// The program and its arguments; empty once the process is gone.
export function commandLine(pid) {
  try {
    // Each argument ends with a NUL.
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
  } catch {
    return [];
  }
}

function programOf(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

// Resolves once the condition holds.
export async function waitUntil(condition) {
  while (!condition()) await delay(pollInterval);
}
