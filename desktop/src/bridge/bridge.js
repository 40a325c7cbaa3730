// The page's side of the native bridge, injected at the start of every page of the app.
//   window.__QUILLOMARK__.invoke(command, args) -> Promise (resolves with the answer, rejects with
//                                                  the error text)
//   window.__QUILLOMARK__.listen(event, handler) -> unlisten function; handler({ event, payload })
//   window.__QUILLOMARK__.channel(onMessage)     -> { id, close }: a private event name to pass
//                                                  as "onEvent" to commands that stream
// The wire form is described in desktop/README.md.
(() => {
  "use strict";
  if (window.__QUILLOMARK__) return;

  // Replaced when the script is injected; native code ignores messages without it, so frames
  // that did not get this script cannot call native operations.
  const invokeKey = "__QUILLOMARK_INVOKE_KEY__";
  const handler = window.webkit.messageHandlers.quillomark;
  const listeners = new Map();
  let channelCount = 0;

  const post = (message) => handler.postMessage(JSON.stringify({ key: invokeKey, ...message }));

  function invoke(command, args = {}) {
    return post({ kind: "invoke", command, args }).then((reply) => {
      const answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  function listen(event, handlerFn) {
    if (typeof handlerFn !== "function") throw new TypeError("listen needs a handler function");
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Set()));
    const entry = (payload) => handlerFn({ event, payload });
    handlers.add(entry);
    return () => {
      handlers.delete(entry);
      if (handlers.size === 0 && listeners.get(event) === handlers) listeners.delete(event);
    };
  }

  function channel(onMessage) {
    channelCount += 1;
    const id = `__channel:${channelCount}`;
    const close = listen(id, ({ payload }) => onMessage(payload));
    return { id, close };
  }

  // Called by native code with one event. A throwing listener must not keep the others from
  // their event; its error is rethrown outside so the page's error handlers still see it.
  function deliver({ event, payload }) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const entry of [...handlers]) {
      try {
        entry(payload);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  Object.defineProperty(window, "__QUILLOMARK__", {
    value: Object.freeze({ invoke, listen, channel, __emit: deliver }),
    enumerable: false,
    configurable: false,
    writable: false,
  });

  // Native code holds events until the page's own scripts have run and could listen.
  const ready = () => post({ kind: "ready" });
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", ready, { once: true });
  } else {
    ready();
  }
})();
