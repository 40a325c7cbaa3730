// Starts the backend, then asks the shell to exit with a status of its own.
scenario(async () => {
  const child = childEvents();
  const pid = await bridge.invoke("plugin:shell|spawn", {
    program: "binaries/taskling",
    args: [],
    options: { sidecar: true },
    onEvent: child.id,
  });
  await child.until((e) => e.event === "Stdout" && e.payload.startsWith("started"));
  report("child", pid);
  report("exit", await invoke("plugin:process|exit", { code: 7 }));
});
