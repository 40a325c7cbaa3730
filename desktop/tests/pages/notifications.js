// The interface's notification flow: query, request, show with extra data, a click coming back.
const clicked = nextEvent("notification://actionPerformed");

scenario(async () => {
  report("initial", {
    permission: Notification.permission,
    granted: await invoke("plugin:notification|is_permission_granted"),
  });
  const requested = await settle(Notification.requestPermission());
  report("requested", { answer: requested, permission: Notification.permission });
  report("granted-after", await invoke("plugin:notification|is_permission_granted"));
  if (Notification.permission !== "granted") {
    report("notify-refused", await invoke("plugin:notification|notify", { options: { title: "Task completed" } }));
    return;
  }
  new Notification("Task completed", { body: "Book a table for two", extra: { taskId: "task-42" } });
  report("clicked", await clicked);
  report("active-after-click", await invoke("plugin:notification|get_active"));
  await bridge.invoke("plugin:notification|notify", { options: { id: 77, title: "Task failed", body: "Try again" } });
  report("active", await invoke("plugin:notification|get_active"));
  report("removed", await invoke("plugin:notification|remove_active", { notifications: [{ id: 77 }] }));
  report("active-after-remove", await invoke("plugin:notification|get_active"));
});
