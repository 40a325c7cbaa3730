// The page's Notification API, backed by the system's notifications through the notification
// plug-in. `permission` starts as "default" and follows the answers of requestPermission();
// options.extra travels with the notification and comes back with a click
// (event "notification://actionPerformed").
(() => {
  "use strict";
  const invoke = (command, args) => window.__QUILLOMARK__.invoke(command, args);
  let permission = "default";

  class QuillomarkNotification {
    constructor(title, options = {}) {
      this.title = String(title);
      this.body = options.body ?? "";
      this.extra = options.extra ?? {};
      invoke("plugin:notification|notify", {
        options: { ...options, title: this.title, body: this.body, extra: this.extra },
      }).catch((error) => console.error("[notification] could not show:", error));
    }

    static get permission() {
      return permission;
    }

    static async requestPermission() {
      permission = await invoke("plugin:notification|request_permission", {});
      return permission;
    }
  }

  Object.defineProperty(window, "Notification", {
    value: QuillomarkNotification,
    configurable: true,
    writable: true,
  });
})();
