// Self-update from the shell's signed release feed.
import { invoke, openChannel } from "./bridge";

export interface AvailableUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

export type UpdateProgress =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

// null when the feed offers nothing newer.
export const checkForUpdate = () => invoke<AvailableUpdate | null>("plugin:updater|check");

export async function downloadAndInstallUpdate(rid: number, onProgress: (progress: UpdateProgress) => void) {
  const channel = openChannel<UpdateProgress>(onProgress);
  try {
    await invoke<null>("plugin:updater|download_and_install", { rid, onEvent: channel.id });
  } finally {
    channel.close();
  }
}

export const releaseUpdate = (rid: number) => invoke<null>("plugin:resources|close", { rid });
