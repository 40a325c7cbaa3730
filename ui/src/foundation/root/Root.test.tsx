import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AuthStore } from "../auth/AuthStore";
import { BrowserStatusStore } from "../backend/BrowserStatusStore";
import { ONBOARDING_COMPLETE_KEY } from "./onboarding";
import { Root, STATUS_POLL_MS } from "./Root";

// The account and the status answers are set by the test; the screens and timers are real.
function signedIn() {
  AuthStore.setState({
    initialize: async () => undefined,
    loading: false,
    user: { id: "user-1", email: "ada@example.com" } as never,
  });
}

function browserAnswers(connected: () => boolean) {
  const refetch = vi.fn(async () => {
    BrowserStatusStore.setState({ connected: connected(), hasFetched: true, browser_name: "Chromium" });
  });
  BrowserStatusStore.setState({ refetch });
  return refetch;
}

describe("Root", () => {
  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("shows Loading... until the session is known, then the sign-in screen", async () => {
    AuthStore.setState({ initialize: async () => undefined });
    render(<Root />);
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    act(() => AuthStore.setState({ loading: false }));
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeInTheDocument();
  });

  it("polls the browser status every 5 seconds while signed in and stops at sign-out", async () => {
    localStorage.setItem(ONBOARDING_COMPLETE_KEY, "true");
    signedIn();
    const refetch = browserAnswers(() => true);
    render(<Root />);
    await screen.findByRole("heading", { name: "Your tasks" });
    await act(() => vi.advanceTimersByTimeAsync(3 * STATUS_POLL_MS));
    expect(refetch).toHaveBeenCalledTimes(4);
    act(() => AuthStore.setState({ user: null, session: null }));
    await act(() => vi.advanceTimersByTimeAsync(3 * STATUS_POLL_MS));
    expect(refetch).toHaveBeenCalledTimes(4);
  });

  it("brings the connect screen back, with Skip, when a seen connection is lost", async () => {
    localStorage.setItem(ONBOARDING_COMPLETE_KEY, "true");
    signedIn();
    let connected = true;
    browserAnswers(() => connected);
    render(<Root />);
    await screen.findByRole("heading", { name: "Your tasks" });
    connected = false;
    await act(() => vi.advanceTimersByTimeAsync(STATUS_POLL_MS));
    expect(await screen.findByRole("heading", { name: "Connect your browser" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Skip" }));
    expect(await screen.findByRole("heading", { name: "Your tasks" })).toBeInTheDocument();
  });

  it("keeps a finished onboarding on the workspace when the browser is closed from the start", async () => {
    localStorage.setItem(ONBOARDING_COMPLETE_KEY, "true");
    signedIn();
    browserAnswers(() => false);
    render(<Root />);
    await screen.findByRole("heading", { name: "Your tasks" });
    await act(() => vi.advanceTimersByTimeAsync(2 * STATUS_POLL_MS));
    expect(screen.queryByRole("heading", { name: "Connect your browser" })).toBeNull();
  });

  it("a first-run user sees the connect screen without Skip", async () => {
    signedIn();
    browserAnswers(() => false);
    render(<Root />);
    expect(await screen.findByRole("heading", { name: "Connect your browser" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Skip" })).toBeNull();
  });

  it("shows the set-new-password screen during password recovery", async () => {
    signedIn();
    AuthStore.setState({ passwordRecovery: true });
    render(<Root />);
    expect(await screen.findByRole("heading", { name: "Set new password" })).toBeInTheDocument();
  });
});
