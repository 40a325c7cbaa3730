// Desktop notifications through the shell.
import { invoke, listen } from "./bridge";

export interface ShownNotification {
  id: number;
  title: string;
  body?: string;
  extra?: Record<string, unknown>;
}

export const isNotificationPermissionGranted = () =>
  invoke<boolean | null>("plugin:notification|is_permission_granted");

export const requestNotificationPermission = () =>
  invoke<"granted" | "denied" | "default">("plugin:notification|request_permission");

export const notify = (options: { title: string; body?: string; extra?: Record<string, unknown> }) =>
  invoke<null>("plugin:notification|notify", { options });

export const onNotificationClick = (handler: (notification: ShownNotification) => void) =>
  listen<{ actionId: string; notification: ShownNotification }>("notification://actionPerformed", ({ notification }) =>
    handler(notification),
  );
