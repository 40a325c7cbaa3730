// The root view: loading, account screens, browser onboarding or the workspace, plus the drag
// strip and the toast host on every screen.
import { lazy, Suspense, useCallback, useEffect, useState } from "react";
import { useStore } from "zustand";
import { AuthStore } from "../auth/AuthStore";
import { SetNewPasswordScreen } from "../auth/SetNewPasswordScreen";
import { SignInScreen } from "../auth/SignInScreen";
import { BrowserStatusStore } from "../backend/BrowserStatusStore";
import { DragStrip } from "./DragStrip";
import { ToastHost } from "./ToastHost";
import { afterConnected, afterSkip, afterStatus, initialOnboarding, selectRootScreen } from "./onboarding";
import "./root.css";

const ChromeConnect = lazy(() => import("../onboarding/ChromeConnect"));
const Workspace = lazy(() => import("../../workspace/Workspace"));

export const STATUS_POLL_MS = 5000;

export function Root() {
  const authLoading = useStore(AuthStore, (state) => state.loading);
  const passwordRecovery = useStore(AuthStore, (state) => state.passwordRecovery);
  const userId = useStore(AuthStore, (state) => state.user?.id ?? null);
  const [onboarding, setOnboarding] = useState(() => initialOnboarding(localStorage));

  useEffect(() => {
    void AuthStore.getState().initialize();
  }, []);

  // Subscribed before the polling starts, so the first answer is seen too.
  useEffect(() => {
    if (userId === null) return;
    return BrowserStatusStore.subscribe((status) => {
      if (status.hasFetched) setOnboarding((state) => afterStatus(state, status.connected, localStorage));
    });
  }, [userId]);

  useEffect(() => {
    if (userId === null) return;
    const { refetch } = BrowserStatusStore.getState();
    void refetch();
    const timer = setInterval(() => void refetch(), STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [userId]);

  const onConnected = useCallback(() => setOnboarding((state) => afterConnected(state, localStorage)), []);
  const onChromeRequired = useCallback(() => setOnboarding((state) => ({ ...state, showConnect: true })), []);
  const skip = () => setOnboarding((state) => afterSkip(state, localStorage));

  const screen = selectRootScreen({ authLoading, passwordRecovery, signedIn: userId !== null, onboarding });
  const loading = <div className="qm-loading">Loading...</div>;

  return (
    <>
      <DragStrip />
      {screen === "loading" && loading}
      {screen === "setNewPassword" && <SetNewPasswordScreen />}
      {screen === "signIn" && <SignInScreen />}
      {screen === "onboarding" && (
        <Suspense fallback={loading}>
          <div className="qm-onboarding">
            <div className="qm-onboarding__top">
              {onboarding.connectedOnce && (
                <button type="button" className="qm-onboarding__skip" onClick={skip}>
                  Skip
                </button>
              )}
            </div>
            <div className="qm-onboarding__body">
              <ChromeConnect onConnected={onConnected} />
            </div>
          </div>
        </Suspense>
      )}
      {screen === "workspace" && (
        <Suspense fallback={loading}>
          <Workspace onChromeRequired={onChromeRequired} />
        </Suspense>
      )}
      <ToastHost />
    </>
  );
}
