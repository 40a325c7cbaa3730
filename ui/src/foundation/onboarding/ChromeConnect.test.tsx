import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startScriptedBackend, type ScriptedBackend } from "../../testing/scriptedBackend";
import { BackendUrlStore } from "../backend/BackendUrlStore";
import { BrowserStatusStore } from "../backend/BrowserStatusStore";
import type { ChromeProfile, ChromeStatus } from "../backend/chromeApi";
import ChromeConnect from "./ChromeConnect";

const status = (fields: Partial<ChromeStatus>): ChromeStatus => ({
  connected: false,
  profile: null,
  profile_name: null,
  browser_name: "Chromium",
  chrome_running: false,
  attachable: false,
  connection_mode: null,
  ...fields,
});

let backend: ScriptedBackend;

function scriptBackend(chrome: ChromeStatus, profiles: ChromeProfile[] = []) {
  backend.answer("GET /health", { body: { status: "ok" } });
  backend.answer("GET /chrome/status", { body: chrome });
  backend.answer("GET /chrome/profiles", { body: { profiles } });
}

beforeEach(async () => {
  backend = await startScriptedBackend();
  BackendUrlStore.getState().setBaseUrl(backend.url);
});
afterEach(() => backend.close());

const connectBodies = () =>
  backend.requests.filter((request) => request.path === "/chrome/connect").map((request) => JSON.parse(request.body));

describe("ChromeConnect", () => {
  it("shows the checking text while the status is not known", async () => {
    backend.answer("GET /health", { body: { status: "ok" } });
    backend.answer("GET /chrome/status", { hang: true });
    render(<ChromeConnect onConnected={vi.fn()} />);
    expect(await screen.findByText("Checking browser status...")).toBeInTheDocument();
  });

  it("offers a relaunch of an open browser with the profile list", async () => {
    scriptBackend(status({ chrome_running: true }), [
      { directory: "Default", name: "Person 1", email: "ada@example.com" },
      { directory: "Profile 2", name: "Work", email: "" },
      { directory: "Profile 3", name: "", email: "" },
    ]);
    render(<ChromeConnect onConnected={vi.fn()} />);
    expect(await screen.findByText("Chromium is currently open")).toBeInTheDocument();
    expect(
      screen.getByText("We'll relaunch Chromium with automation enabled. Your tabs and sessions will stay intact."),
    ).toBeInTheDocument();
    const select = await screen.findByLabelText("Profile for relaunch");
    expect(select).toHaveAttribute("id", "profile-for-relaunch");
    expect([...(select as HTMLSelectElement).options].map((option) => [option.value, option.text])).toEqual([
      ["", "Default"],
      ["Default", "Person 1 — ada@example.com"],
      ["Profile 2", "Work"],
      ["Profile 3", "Profile 3"],
    ]);
    expect(screen.getByRole("button", { name: "Relaunch Chromium" })).toBeEnabled();
  });

  it("offers a launch of a closed browser, and sends the chosen profile", async () => {
    scriptBackend(status({ chrome_running: false }), [{ directory: "Profile 2", name: "Work", email: "" }]);
    backend.answer("POST /chrome/connect", { body: status({ connected: true }) });
    render(<ChromeConnect onConnected={vi.fn()} />);
    expect(await screen.findByText("Chromium is closed. Ready to connect.")).toBeInTheDocument();
    expect(screen.getByText("We'll relaunch Chromium with your existing profile for automation.")).toBeInTheDocument();
    await userEvent.selectOptions(await screen.findByLabelText("Profile"), "Profile 2");
    await userEvent.click(screen.getByRole("button", { name: "Launch Chromium" }));
    await waitFor(() => expect(connectBodies()).toEqual([{ profile: "Profile 2", mode: "relaunch" }]));
  });

  it("without profiles shows no list and connects the default profile", async () => {
    scriptBackend(status({ chrome_running: false }));
    backend.answer("POST /chrome/connect", { body: status({ connected: true }) });
    render(<ChromeConnect onConnected={vi.fn()} />);
    await userEvent.click(await screen.findByRole("button", { name: "Launch Chromium" }));
    expect(screen.queryByRole("combobox")).toBeNull();
    await waitFor(() => expect(connectBodies()).toEqual([{ profile: null, mode: "relaunch" }]));
  });

  it.each([
    { running: true, texts: ["browser is currently open", "Relaunch browser"] },
    { running: false, texts: ["browser is closed. Ready to connect.", "Launch browser"] },
  ])("says 'browser' wherever the backend names no browser (running: $running)", async ({ running, texts }) => {
    scriptBackend(status({ chrome_running: running, browser_name: null }));
    render(<ChromeConnect onConnected={vi.fn()} />);
    for (const text of texts) expect(await screen.findByText(text)).toBeInTheDocument();
    expect(screen.getByText(/To run tasks, we need to connect to browser using your existing profile\./)).toBeInTheDocument();
  });

  it("sends one request for a quick double click and shows the busy label until the answer", async () => {
    scriptBackend(status({ chrome_running: true }));
    let answer: () => void = () => undefined;
    const answered = new Promise<void>((resolve) => (answer = resolve));
    backend.answer("POST /chrome/connect", { hang: true });
    render(<ChromeConnect onConnected={vi.fn()} />);
    const relaunch = await screen.findByRole("button", { name: "Relaunch Chromium" });
    await userEvent.dblClick(relaunch);
    expect(await screen.findByRole("button", { name: "Relaunching..." })).toBeDisabled();
    await waitFor(() => expect(connectBodies()).toHaveLength(1));
    answer();
    await answered;
  });

  it("shows the backend's refusal and stays usable", async () => {
    scriptBackend(status({ chrome_running: true }));
    backend.answer("POST /chrome/connect", {
      status: 500,
      body: { detail: "Chromium did not open its DevTools endpoint within 45 seconds" },
    });
    render(<ChromeConnect onConnected={vi.fn()} />);
    await userEvent.click(await screen.findByRole("button", { name: "Relaunch Chromium" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Chromium did not open its DevTools endpoint within 45 seconds",
    );
    expect(screen.getByRole("button", { name: "Relaunch Chromium" })).toBeEnabled();
  });

  it("calls onConnected once a connect succeeds", async () => {
    scriptBackend(status({ chrome_running: false }));
    backend.answer("POST /chrome/connect", () => {
      backend.answer("GET /chrome/status", { body: status({ connected: true, chrome_running: true }) });
      return { body: status({ connected: true }) };
    });
    const onConnected = vi.fn();
    render(<ChromeConnect onConnected={onConnected} />);
    await userEvent.click(await screen.findByRole("button", { name: "Launch Chromium" }));
    await waitFor(() => expect(onConnected).toHaveBeenCalled());
  });

  it("calls onConnected when the shared status turns connected without a click", async () => {
    scriptBackend(status({ chrome_running: true }));
    const onConnected = vi.fn();
    render(<ChromeConnect onConnected={onConnected} />);
    await screen.findByText("Chromium is currently open");
    expect(onConnected).not.toHaveBeenCalled();
    backend.answer("GET /chrome/status", { body: status({ connected: true }) });
    await act(() => BrowserStatusStore.getState().refetch());
    expect(onConnected).toHaveBeenCalled();
  });

  it("shown while already connected, stays until the user connects again", async () => {
    scriptBackend(status({ chrome_running: true, connected: true }));
    backend.answer("POST /chrome/connect", { body: status({ connected: true }) });
    BrowserStatusStore.setState({ connected: true, hasFetched: true });
    const onConnected = vi.fn();
    render(<ChromeConnect onConnected={onConnected} />);
    await screen.findByText("Chromium is currently open");
    expect(onConnected).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "Relaunch Chromium" }));
    await waitFor(() => expect(onConnected).toHaveBeenCalledTimes(1));
  });

  it.each([
    { case: "a backend that is down", script: () => backend.answer("GET /health", { status: 502 }) },
    {
      case: "an HTML answer to the status",
      script: () => {
        backend.answer("GET /health", { body: { status: "ok" } });
        backend.answer("GET /chrome/status", { text: "<html>proxy error</html>" });
      },
    },
    {
      case: "profiles failing after a good health check",
      script: () => {
        scriptBackend(status({}));
        backend.answer("GET /chrome/profiles", { status: 500, text: "x".repeat(50_000) });
      },
    },
  ])("treats $case as unreachable and Retry loads again", async ({ script }) => {
    script();
    render(<ChromeConnect onConnected={vi.fn()} />);
    expect(
      await screen.findByText(
        "Could not connect to the backend. Make sure the app started correctly and try again.",
      ),
    ).toBeInTheDocument();
    scriptBackend(status({ chrome_running: false }));
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByText("Chromium is closed. Ready to connect.")).toBeInTheDocument();
  });
});
