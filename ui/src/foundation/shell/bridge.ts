// The only code that touches the desktop shell's native bridge (window.__QUILLOMARK__, injected by
// the shell before any page script). In a plain browser there is no bridge: `inShell()` is false
// and every operation fails with NoShellError, so callers decide what "no shell" means for them.

export interface ShellEvent<Payload> {
  event: string;
  payload: Payload;
}

interface NativeBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): () => void;
  channel(onMessage: (message: unknown) => void): { id: string; close(): void };
}

declare global {
  interface Window {
    __QUILLOMARK__?: NativeBridge;
  }
}

export class NoShellError extends Error {
  constructor(operation: string) {
    super(`"${operation}" needs the Quillomark desktop app: this page runs without its shell`);
    this.name = "NoShellError";
  }
}

function nativeBridge(operation: string): NativeBridge {
  const bridge = typeof window === "undefined" ? undefined : window.__QUILLOMARK__;
  if (!bridge) throw new NoShellError(operation);
  return bridge;
}

export function inShell(): boolean {
  return typeof window !== "undefined" && window.__QUILLOMARK__ !== undefined;
}

// The bridge rejects with the native error's text; callers get an Error with that message.
export async function invoke<Answer>(command: string, args?: Record<string, unknown>): Promise<Answer> {
  try {
    return (await nativeBridge(command).invoke(command, args ?? {})) as Answer;
  } catch (error) {
    throw error instanceof Error ? error : new Error(String(error));
  }
}

export function listen<Payload>(event: string, handler: (payload: Payload) => void): () => void {
  return nativeBridge(event).listen(event, ({ payload }) => handler(payload as Payload));
}

// A private event name for commands that stream their progress ("onEvent").
export function openChannel<Message>(onMessage: (message: Message) => void): { id: string; close(): void } {
  return nativeBridge("channel").channel((message) => onMessage(message as Message));
}
