// Every test starts from fresh stores and empty local storage (zustand's documented test pattern:
// each store's first state is recorded and put back after every test).
import "@testing-library/jest-dom/vitest";
import { act, cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";
import type { StateCreator } from "zustand";

const storeResets = vi.hoisted(() => new Set<() => void>());

vi.mock("zustand", async (importOriginal) => {
  const zustand = await importOriginal<typeof import("zustand")>();
  const recordingCreateStore = ((initializer?: StateCreator<unknown>) => {
    if (!initializer) return recordingCreateStore;
    const store = zustand.createStore(initializer);
    const initial = store.getState();
    storeResets.add(() => store.setState(initial, true));
    return store;
  }) as unknown as typeof zustand.createStore;
  return { ...zustand, createStore: recordingCreateStore };
});

afterEach(() => {
  cleanup();
  act(() => storeResets.forEach((reset) => reset()));
  localStorage.clear();
  delete window.__QUILLOMARK__;
});
