// The update flow in separate steps: check, download with progress events, install, restart.
scenario(async () => {
  const update = await invoke("plugin:updater|check");
  report("check", update);
  if (!update.ok || !update.value) return;
  const progress = childEvents();
  const rid = update.value.rid;
  const downloaded = await invoke("plugin:updater|download", { rid, onEvent: progress.id });
  const installed = downloaded.ok ? await invoke("plugin:updater|install", { rid }) : downloaded;
  report("installed", { result: installed, events: progress.events });
  report("closed", await invoke("plugin:resources|close", { rid }));
  if (installed.ok) await bridge.invoke("plugin:process|restart");
});
