// Child processes of the shell (loaded on demand: only the backend launcher needs it).
import { invoke, openChannel } from "./bridge";

export type ChildEvent =
  | { event: "Stdout" | "Stderr"; payload: string }
  | { event: "Error"; payload: string }
  | { event: "Terminated"; payload: { code: number | null; signal: number | null } };

export interface SpawnOptions {
  // Added to the application's own environment.
  env?: Record<string, string>;
}

export interface ChildProcess {
  pid: number;
  kill(): Promise<void>;
}

// Starts a program shipped beside the shell ("binaries/<name>"). Output arrives line by line; the
// channel closes after the child's "Terminated" event.
export async function spawnSidecar(
  program: string,
  args: string[],
  options: SpawnOptions,
  onEvent: (event: ChildEvent) => void,
): Promise<ChildProcess> {
  const channel = openChannel<ChildEvent>((event) => {
    onEvent(event);
    if (event.event === "Terminated") channel.close();
  });
  try {
    const pid = await invoke<number>("plugin:shell|spawn", {
      program,
      args,
      options: { sidecar: true, ...(options.env ? { env: options.env } : {}) },
      onEvent: channel.id,
    });
    return { pid, kill: () => invoke<null>("plugin:shell|kill", { pid }).then(() => undefined) };
  } catch (error) {
    channel.close();
    throw error;
  }
}
