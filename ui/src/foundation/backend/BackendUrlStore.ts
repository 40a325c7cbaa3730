// Where the local backend answers. The stored "backend_url" (set in Settings) wins over the default.
import { createStore, useStore } from "zustand";

export const DEFAULT_BACKEND_URL = "http://localhost:8765";
const BACKEND_URL_KEY = "backend_url";

interface BackendUrlState {
  baseUrl: string;
  // Stored as typed: the empty text brings the default back at the next page load.
  setBaseUrl(url: string): void;
}

function storedBaseUrl(): string {
  return localStorage.getItem(BACKEND_URL_KEY) || DEFAULT_BACKEND_URL;
}

export const BackendUrlStore = createStore<BackendUrlState>()((set) => ({
  baseUrl: storedBaseUrl(),
  setBaseUrl(url) {
    localStorage.setItem(BACKEND_URL_KEY, url);
    set({ baseUrl: url });
  },
}));

export const useBackendUrl = <Selected>(select: (state: BackendUrlState) => Selected) => useStore(BackendUrlStore, select);

// One trailing "/" of the base is dropped so "http://host:1/" and "http://host:1" reach the same paths.
export function backendAddress(baseUrl: string, path: string): string {
  return baseUrl.replace(/\/$/, "") + path;
}
