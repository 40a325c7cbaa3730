// Starts the backend and then leaves the shell alone, for tests that end the shell from outside.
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
});
