// The interface's update flow: check, download and install in one step with progress events, restart.
scenario(async () => {
  const update = await invoke("plugin:updater|check");
  report("check", update);
  if (!update.ok || !update.value) return;
  const progress = childEvents();
  const rid = update.value.rid;
  const installed = await invoke("plugin:updater|download_and_install", { rid, onEvent: progress.id });
  report("installed", { result: installed, events: progress.events });
  report("closed", await invoke("plugin:resources|close", { rid }));
  if (installed.ok) await bridge.invoke("plugin:process|restart");
});
