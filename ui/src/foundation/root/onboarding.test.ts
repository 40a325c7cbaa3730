import { beforeEach, describe, expect, it } from "vitest";
import {
  afterConnected,
  afterSkip,
  afterStatus,
  CONNECTED_ONCE_KEY,
  initialOnboarding,
  ONBOARDING_COMPLETE_KEY,
  selectRootScreen,
} from "./onboarding";

const store = (values: Record<string, string | undefined>) => {
  localStorage.clear();
  for (const [key, value] of Object.entries(values)) if (value !== undefined) localStorage.setItem(key, value);
  return localStorage;
};

describe("the screen at page load", () => {
  it.each([
    { stored: {}, screen: "onboarding", skip: false },
    { stored: { [CONNECTED_ONCE_KEY]: "true" }, screen: "onboarding", skip: true },
    { stored: { [ONBOARDING_COMPLETE_KEY]: "true" }, screen: "workspace", skip: true },
    { stored: { [ONBOARDING_COMPLETE_KEY]: "true", [CONNECTED_ONCE_KEY]: "true" }, screen: "workspace", skip: true },
    { stored: { [ONBOARDING_COMPLETE_KEY]: "yes" }, screen: "onboarding", skip: false },
  ])("stored $stored: $screen, Skip $skip", ({ stored, screen, skip }) => {
    const onboarding = initialOnboarding(store(stored));
    expect(selectRootScreen({ authLoading: false, passwordRecovery: false, signedIn: true, onboarding })).toBe(screen);
    expect(onboarding.connectedOnce).toBe(skip);
  });
});

describe("selectRootScreen", () => {
  const done = { onboardingComplete: true, showConnect: false };
  it.each([
    { input: { authLoading: true, passwordRecovery: true, signedIn: true, onboarding: done }, screen: "loading" },
    { input: { authLoading: false, passwordRecovery: true, signedIn: true, onboarding: done }, screen: "setNewPassword" },
    { input: { authLoading: false, passwordRecovery: false, signedIn: false, onboarding: done }, screen: "signIn" },
    {
      input: { authLoading: false, passwordRecovery: false, signedIn: true, onboarding: { ...done, showConnect: true } },
      screen: "onboarding",
    },
    { input: { authLoading: false, passwordRecovery: false, signedIn: true, onboarding: done }, screen: "workspace" },
  ])("$screen", ({ input, screen }) => {
    expect(selectRootScreen(input)).toBe(screen);
  });
});

describe("status answers within one page life", () => {
  beforeEach(() => localStorage.clear());

  it("a finished onboarding is not interrupted by a browser already closed at load", () => {
    let state = initialOnboarding(store({ [ONBOARDING_COMPLETE_KEY]: "true" }));
    state = afterStatus(state, false, localStorage);
    state = afterStatus(state, false, localStorage);
    expect(state.showConnect).toBe(false);
  });

  it("a connection lost after being seen brings the connect screen back, with Skip", () => {
    let state = initialOnboarding(store({ [ONBOARDING_COMPLETE_KEY]: "true" }));
    state = afterStatus(state, true, localStorage);
    expect(state.showConnect).toBe(false);
    state = afterStatus(state, false, localStorage);
    expect(state.showConnect).toBe(true);
    expect(state.connectedOnce).toBe(true);
    expect(selectRootScreen({ authLoading: false, passwordRecovery: false, signedIn: true, onboarding: state })).toBe(
      "onboarding",
    );
  });

  it("the first connection seen is remembered across loads", () => {
    let state = initialOnboarding(store({}));
    state = afterStatus(state, true, localStorage);
    expect(localStorage.getItem(CONNECTED_ONCE_KEY)).toBe("true");
    expect(initialOnboarding(localStorage).connectedOnce).toBe(true);
    // Still on the connect screen until the screen reports the connection.
    expect(state.showConnect).toBe(true);
  });

  it("an unchanged answer keeps the same state (no redraw)", () => {
    const state = afterStatus(initialOnboarding(store({})), true, localStorage);
    expect(afterStatus(state, true, localStorage)).toBe(state);
    const lost = afterStatus(state, false, localStorage);
    expect(afterStatus(lost, false, localStorage)).toBe(lost);
  });

  it("connecting finishes onboarding and Skip finishes it without a connection", () => {
    const connected = afterConnected(initialOnboarding(store({})), localStorage);
    expect(connected).toMatchObject({ onboardingComplete: true, showConnect: false, connectedOnce: true, wasConnected: true });
    expect(localStorage.getItem(ONBOARDING_COMPLETE_KEY)).toBe("true");

    const skipped = afterSkip({ ...initialOnboarding(store({ [CONNECTED_ONCE_KEY]: "true" })) }, localStorage);
    expect(skipped).toMatchObject({ onboardingComplete: true, showConnect: false });
    expect(initialOnboarding(localStorage).showConnect).toBe(false);
  });
});
