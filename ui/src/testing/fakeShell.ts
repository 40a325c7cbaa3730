// The shell's bridge as a page sees it, for unit tests of code that calls native operations: each
// command is answered by a handler the test gives, and `emit` delivers events as the shell does.
// The real shell is driven by the end-to-end suites.

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: { command: string; args: Record<string, unknown> }[];
  handle(command: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
}

export function installFakeShell(): FakeShell {
  const handlers = new Map<string, Handler>();
  const listeners = new Map<string, Set<(event: { event: string; payload: unknown }) => void>>();
  const calls: FakeShell["calls"] = [];
  let channels = 0;

  const listen = (event: string, handler: (event: { event: string; payload: unknown }) => void) => {
    const set = listeners.get(event) ?? new Set();
    listeners.set(event, set);
    set.add(handler);
    return () => void set.delete(handler);
  };
  const emit = (event: string, payload: unknown) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
  };

  window.__QUILLOMARK__ = {
    async invoke(command, args = {}) {
      calls.push({ command, args });
      const handler = handlers.get(command);
      if (!handler) throw `Command ${command} not found`;
      return handler(args);
    },
    listen,
    channel(onMessage) {
      channels += 1;
      const id = `__channel:${channels}`;
      return { id, close: listen(id, ({ payload }) => onMessage(payload)) };
    },
  };
  return { calls, handle: (command, handler) => void handlers.set(command, handler), emit };
}
