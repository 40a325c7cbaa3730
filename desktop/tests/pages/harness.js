// Shared by the scenarios: results go to the test on the console (the test build of the shell
// writes console messages to standard output), one line each:  QMTEST {"name": …, "value": …}
const bridge = window.__QUILLOMARK__;

function report(name, value) {
  console.log("QMTEST " + JSON.stringify({ name, value: value === undefined ? null : value }));
}

// A call's outcome as data: {ok: true, value} or {ok: false, error}.
async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error: typeof error === "string" ? error : String((error && error.message) || error) };
  }
}

function invoke(command, args) {
  return settle(bridge.invoke(command, args));
}

// Resolves with the payload of the next event of that name.
function nextEvent(event) {
  return new Promise((resolve) => {
    const unlisten = bridge.listen(event, ({ payload }) => {
      unlisten();
      resolve(payload);
    });
  });
}

// A child's event stream, and a way to wait for an event that matches.
function childEvents() {
  const events = [];
  const waiting = [];
  const channel = bridge.channel((message) => {
    events.push(message);
    for (const waiter of [...waiting]) {
      if (waiter.matches(message)) {
        waiting.splice(waiting.indexOf(waiter), 1);
        waiter.resolve(message);
      }
    }
  });
  return {
    id: channel.id,
    events,
    until(matches) {
      const seen = events.find(matches);
      return seen ? Promise.resolve(seen) : new Promise((resolve) => waiting.push({ matches, resolve }));
    },
  };
}

function scenario(body) {
  body().catch((error) => report("scenario-error", String((error && error.stack) || error)));
}

window.addEventListener("error", (event) => report("page-error", String(event.message)));
