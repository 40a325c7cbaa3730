// The backend's routes for its health and the user's browser.
import { apiRequest } from "./apiRequest";

export interface ChromeStatus {
  connected: boolean;
  profile: string | null;
  profile_name: string | null;
  browser_name: string | null;
  chrome_running: boolean;
  attachable: boolean;
  connection_mode: string | null;
}

export interface ChromeProfile {
  directory: string;
  name: string;
  email: string;
}

export type ConnectMode = "auto" | "attach" | "relaunch";

// Launching a browser waits for its DevTools endpoint and may copy a large profile first.
const CONNECT_TIME_LIMIT_MS = 120_000;

export const getHealth = () => apiRequest<{ status: string }>("/health");

export const getChromeStatus = () => apiRequest<ChromeStatus>("/chrome/status");

export const getChromeProfiles = () => apiRequest<{ profiles: ChromeProfile[] }>("/chrome/profiles");

export const connectChrome = (profile: string | null, mode: ConnectMode = "auto") =>
  apiRequest<ChromeStatus>("/chrome/connect", {
    method: "POST",
    body: JSON.stringify({ profile, mode }),
    timeLimitMs: CONNECT_TIME_LIMIT_MS,
  });

export const disconnectChrome = () => apiRequest<unknown>("/chrome/disconnect", { method: "POST" });
