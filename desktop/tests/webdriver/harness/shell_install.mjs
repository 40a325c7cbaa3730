// The shell in a folder of its own, as it is installed: app/quillomark-dev (a copy of the given
// build) and, when asked for, app/binaries/taskling beside it, which the shell spawns as its sidecar.
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// sidecar: { path } links an executable (the built taskling), { script } writes one (a stand-in).
export function installShell(executable, sidecar) {
  const root = realpathSync(mkdtempSync(join(tmpdir(), "qm-webdriver-app-")));
  try {
    const folder = join(root, "app");
    mkdirSync(join(folder, "binaries"), { recursive: true });
    const copy = join(folder, "quillomark-dev");
    copyFileSync(executable, copy);
    chmodSync(copy, 0o755);
    const sidecarFile = join(folder, "binaries", "taskling");
    if (sidecar?.path) symlinkSync(sidecar.path, sidecarFile);
    else if (sidecar?.script !== undefined) writeFileSync(sidecarFile, sidecar.script, { mode: 0o755 });
    else if (sidecar) throw new Error("sidecar must be { path } or { script }");
    return { root, executable: copy, remove: () => rmSync(root, { recursive: true, force: true }) };
  } catch (error) {
    rmSync(root, { recursive: true, force: true });
    throw error;
  }
}
