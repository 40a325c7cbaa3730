// The backend's life as the interface drives it: spawn with the shell's id and an environment
// variable, output lines on both streams, input, exit code, kill, run to completion.
scenario(async () => {
  const appPid = await bridge.invoke("get_app_pid");
  const spawnOptions = { sidecar: true, env: { RAILWAY_PROXY_URL: "https://proxy.example/v1/" } };

  const first = childEvents();
  const firstPid = await bridge.invoke("plugin:shell|spawn", {
    program: "binaries/taskling",
    args: ["--parent-pid", String(appPid)],
    options: spawnOptions,
    onEvent: first.id,
  });
  report("first-pid", firstPid);
  await first.until((e) => e.event === "Stderr" && e.payload === "warming up");
  await bridge.invoke("plugin:shell|stdin_write", { pid: firstPid, buffer: "hello\n" });
  await first.until((e) => e.event === "Stdout" && e.payload === "echo:hello");
  await bridge.invoke("plugin:shell|stdin_write", { pid: firstPid, buffer: [104, 105, 10] });
  await first.until((e) => e.event === "Stdout" && e.payload === "echo:hi");
  await bridge.invoke("plugin:shell|stdin_write", { pid: firstPid, buffer: "exit\n" });
  await first.until((e) => e.event === "Terminated");
  report("first-events", first.events);
  report("write-after-exit", await invoke("plugin:shell|stdin_write", { pid: firstPid, buffer: "late\n" }));

  const second = childEvents();
  const secondPid = await bridge.invoke("plugin:shell|spawn", {
    program: "binaries/taskling",
    args: [],
    options: { sidecar: true },
    onEvent: second.id,
  });
  await second.until((e) => e.event === "Stdout" && e.payload.startsWith("started"));
  report("kill", await invoke("plugin:shell|kill", { pid: secondPid }));
  report("killed", await second.until((e) => e.event === "Terminated"));
  report("kill-again", await invoke("plugin:shell|kill", { pid: secondPid }));

  report("execute", await invoke("plugin:shell|execute", {
    program: "binaries/taskling",
    args: ["--once", "two words"],
    options: spawnOptions,
  }));
});
