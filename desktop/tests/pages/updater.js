// The interface's update flow: check, download and install with progress events, restart.
scenario(async () => {
  const update = await invoke("plugin:updater|check");
  report("check", update);
  if (!update.ok || !update.value) return;
  const progress = childEvents();
  const installed = await invoke("plugin:updater|download_and_install", { rid: update.value.rid, onEvent: progress.id });
  report("installed", { result: installed, events: progress.events });
  if (installed.ok) await bridge.invoke("plugin:process|restart");
});
