// The last answer of GET /chrome/status, shared by every screen that shows the browser.
import { createStore, useStore } from "zustand";
import { useShallow } from "zustand/react/shallow";
import { getChromeStatus, type ChromeStatus } from "./chromeApi";

interface BrowserStatusState extends ChromeStatus {
  // True once the first refetch has finished, whatever its outcome.
  hasFetched: boolean;
  // Never fails: a failed call reads as "nothing known" (all fields back to their initial values).
  refetch(): Promise<void>;
}

const unknownStatus: ChromeStatus = {
  connected: false,
  profile: null,
  profile_name: null,
  browser_name: null,
  chrome_running: false,
  attachable: false,
  connection_mode: null,
};

export const BrowserStatusStore = createStore<BrowserStatusState>()((set) => ({
  ...unknownStatus,
  hasFetched: false,
  async refetch() {
    try {
      const status = await getChromeStatus();
      set({ ...unknownStatus, ...pickStatus(status), hasFetched: true });
    } catch {
      set({ ...unknownStatus, hasFetched: true });
    }
  },
}));

// Only the status fields of the answer, so an unexpected member cannot overwrite `refetch`.
function pickStatus(answer: ChromeStatus): ChromeStatus {
  return {
    connected: answer.connected === true,
    profile: answer.profile ?? null,
    profile_name: answer.profile_name ?? null,
    browser_name: answer.browser_name ?? null,
    chrome_running: answer.chrome_running === true,
    attachable: answer.attachable === true,
    connection_mode: answer.connection_mode ?? null,
  };
}

export function useBrowserStatus() {
  return useStore(
    BrowserStatusStore,
    useShallow((state) => ({
      connected: state.connected,
      profile: state.profile,
      profileName: state.profile_name,
      browserName: state.browser_name,
      chromeRunning: state.chrome_running,
      hasFetched: state.hasFetched,
      refetch: state.refetch,
    })),
  );
}
