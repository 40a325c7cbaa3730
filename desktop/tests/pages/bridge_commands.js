// Every granted operation that needs no outside party, and refused ones.
const fromPage = nextEvent("page-event");

scenario(async () => {
  report("page", {
    bridge: typeof bridge.invoke === "function" && typeof bridge.listen === "function",
    charset: document.characterSet,
    contentType: document.contentType,
    origin: location.origin,
  });
  const missing = await fetch("/missing.js");
  const data = await fetch("/data.json");
  report("fetch", { missing: missing.status, status: data.status, type: data.headers.get("content-type"), body: await data.json() });

  const calls = [
    ["pid-1", "get_app_pid"],
    ["pid-2", "get_app_pid", { ignored: true }],
    ["kill-sidecar", "emergency_kill_sidecar"],
    ["app-name", "plugin:app|name"],
    ["app-version", "plugin:app|version"],
    ["app-identifier", "plugin:app|identifier"],
    ["app-bundle-type", "plugin:app|bundle_type"],
    ["framework-version", "plugin:app|framework_version"],
    ["title", "plugin:window|title"],
    ["inner-size", "plugin:window|inner_size"],
    ["outer-size", "plugin:window|outer_size"],
    ["scale-factor", "plugin:window|scale_factor"],
    ["maximized", "plugin:window|is_maximized"],
    ["minimized", "plugin:window|is_minimized"],
    ["fullscreen", "plugin:window|is_fullscreen"],
    ["focused", "plugin:window|is_focused"],
    ["visible", "plugin:window|is_visible"],
    ["resizable", "plugin:window|is_resizable"],
    ["decorated", "plugin:window|is_decorated"],
    ["theme", "plugin:window|theme"],
    ["set-title", "plugin:window|set_title", { value: "Renamed window" }],
    ["title-after", "plugin:window|title"],
    ["set-focus", "plugin:window|set_focus"],
    ["start-dragging", "plugin:window|start_dragging"],
    ["emit", "plugin:event|emit", { event: "page-event", payload: { n: 1 } }],
    ["deep-link-current", "plugin:deep-link|get_current"],
    ["open-web", "plugin:shell|open", { path: "https://example.com/opened?from=test" }],
    ["open-file", "plugin:shell|open", { path: "file:///etc/passwd" }],
    ["open-script", "plugin:shell|open", { path: "javascript:alert(1)" }],
    ["open-with", "plugin:shell|open", { path: "https://example.com/", with: "firefox" }],
    ["spawn-shell", "plugin:shell|spawn", { program: "/bin/sh", args: ["-c", "id"], options: { sidecar: true }, onEvent: "x" }],
    ["spawn-not-sidecar", "plugin:shell|spawn", { program: "binaries/taskling", args: [], options: {}, onEvent: "x" }],
    ["execute-other", "plugin:shell|execute", { program: "binaries/other", args: [], options: { sidecar: true } }],
    ["stdin-unknown", "plugin:shell|stdin_write", { pid: 1, buffer: "x" }],
    ["kill-unknown", "plugin:shell|kill", { pid: 1 }],
    ["update-check", "plugin:updater|check"],
    ["update-install", "plugin:updater|download_and_install", { rid: 4242 }],
    ["close-resource", "plugin:resources|close", { rid: 4242 }],
    ["refused-fs", "plugin:fs|read_file", { path: "/etc/passwd" }],
    ["refused-close", "plugin:window|close"],
    ["refused-size", "plugin:window|set_size", { width: 10, height: 10 }],
    ["refused-case", "Get_App_Pid"],
  ];
  const results = {};
  for (const [label, command, args] of calls) results[label] = await invoke(command, args);
  report("calls", results);
  report("page-event", await fromPage);
});
