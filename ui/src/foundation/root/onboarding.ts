// Which screen the signed-in user sees between connecting the browser and the workspace, across
// page loads (two stored keys) and within one page life (`wasConnected`).

export const ONBOARDING_COMPLETE_KEY = "rookwise.chrome.onboarding.complete";
export const CONNECTED_ONCE_KEY = "rookwise.chrome.connected.once";

export interface OnboardingState {
  onboardingComplete: boolean;
  showConnect: boolean;
  connectedOnce: boolean;
  // null until a status answer has been seen in this page's life.
  wasConnected: boolean | null;
}

export function initialOnboarding(storage: Storage): OnboardingState {
  const complete = storage.getItem(ONBOARDING_COMPLETE_KEY) === "true";
  return {
    onboardingComplete: complete,
    showConnect: !complete,
    connectedOnce: storage.getItem(CONNECTED_ONCE_KEY) === "true" || complete,
    wasConnected: null,
  };
}

// A status answer arrived. Only a loss of a connection seen in this page's life brings the connect
// screen back, so a browser that is already closed at load does not interrupt a finished onboarding.
// The same state comes back when nothing changed, so a poll that reads what the last one read
// does not redraw the page.
export function afterStatus(state: OnboardingState, connected: boolean, storage: Storage): OnboardingState {
  if (connected) {
    if (state.wasConnected === true && state.connectedOnce) return state;
    if (!state.connectedOnce) storage.setItem(CONNECTED_ONCE_KEY, "true");
    return { ...state, wasConnected: true, connectedOnce: true };
  }
  const showConnect = state.showConnect || state.wasConnected === true;
  if (state.wasConnected === false && showConnect === state.showConnect) return state;
  return { ...state, showConnect, wasConnected: false };
}

export function afterConnected(state: OnboardingState, storage: Storage): OnboardingState {
  storage.setItem(ONBOARDING_COMPLETE_KEY, "true");
  storage.setItem(CONNECTED_ONCE_KEY, "true");
  return { ...state, onboardingComplete: true, connectedOnce: true, showConnect: false, wasConnected: true };
}

export function afterSkip(state: OnboardingState, storage: Storage): OnboardingState {
  storage.setItem(ONBOARDING_COMPLETE_KEY, "true");
  return { ...state, onboardingComplete: true, showConnect: false };
}

export type RootScreen = "loading" | "setNewPassword" | "signIn" | "onboarding" | "workspace";

export function selectRootScreen(input: {
  authLoading: boolean;
  passwordRecovery: boolean;
  signedIn: boolean;
  onboarding: Pick<OnboardingState, "onboardingComplete" | "showConnect">;
}): RootScreen {
  if (input.authLoading) return "loading";
  if (input.passwordRecovery) return "setNewPassword";
  if (!input.signedIn) return "signIn";
  if (!input.onboarding.onboardingComplete || input.onboarding.showConnect) return "onboarding";
  return "workspace";
}
