// The shell's small native operations: its own commands, the window, links, deep links and the
// application's life.
import { invoke, listen } from "./bridge";

export const getAppPid = () => invoke<number>("get_app_pid");

export const emergencyKillSidecar = () => invoke<string>("emergency_kill_sidecar");

// Moves the window with the mouse; the shell refuses unless a mouse button is held on it.
export const startWindowDrag = () => invoke<null>("plugin:window|start_dragging");

export const bringWindowToFront = () => invoke<null>("plugin:window|set_focus");

// Opens an http(s), mailto or tel address in the user's default application.
export const openExternal = (address: string) => invoke<null>("plugin:shell|open", { path: address });

// Each event carries the links the application was opened with, in order.
export const onDeepLink = (handler: (links: string[]) => void) => listen<string[]>("deep-link://new-url", handler);

export const currentDeepLinks = () => invoke<string[] | null>("plugin:deep-link|get_current");

export const exitApp = (code: number) => invoke<null>("plugin:process|exit", { code });

export const restartApp = () => invoke<null>("plugin:process|restart");
