// Deep links: those the shell was started with, and those opened while it runs.
bridge.listen("deep-link://new-url", ({ payload }) => report("deep-link", payload));

scenario(async () => {
  report("current", await invoke("plugin:deep-link|get_current"));
  report("listening", true);
});
