// Connect-your-browser: checks the backend, shows whether the browser is open, lets the user pick
// a profile and asks the backend to (re)launch the browser with automation enabled.
import { ChevronDown } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { track } from "../analytics/track";
import { BackendUrlStore } from "../backend/BackendUrlStore";
import { BrowserStatusStore } from "../backend/BrowserStatusStore";
import { connectChrome, getChromeProfiles, getChromeStatus, getHealth, type ChromeProfile } from "../backend/chromeApi";
import { restartBackend } from "../backend/launcher";
import { Button } from "../look/Button";
import { ErrorLine } from "../look/ErrorLine";
import { profileOptions, selectIdFor } from "./profileOptions";
import "./connect.css";

const UNREACHABLE = "Could not connect to the backend. Make sure the app started correctly and try again.";
const CONNECT_MODE = "relaunch";
export const HOW_IT_WORKS_URL = "https://quillomark.app/how-it-works";

export interface ChromeConnectProps {
  onConnected(): void;
}

export default function ChromeConnect({ onConnected }: ChromeConnectProps) {
  const connected = useStore(BrowserStatusStore, (state) => state.connected);
  const [selectedProfile, setSelectedProfile] = useState("");
  const [profiles, setProfiles] = useState<ChromeProfile[]>([]);
  const [connecting, setConnecting] = useState(false);
  const [browserRunning, setBrowserRunning] = useState<boolean | null>(null);
  const [backendReachable, setBackendReachable] = useState<boolean | null>(null);
  const [browserName, setBrowserName] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [retrying, setRetrying] = useState(false);
  // A second click before the first request's state has rendered must not send a second request.
  const requestInFlight = useRef(false);

  const load = useCallback(async () => {
    try {
      await getHealth();
      setBackendReachable(true);
      const status = await getChromeStatus();
      setBrowserRunning(status.chrome_running === true);
      setBrowserName(status.browser_name || null);
      const { profiles: listed } = await getChromeProfiles();
      setProfiles(Array.isArray(listed) ? listed : []);
      setError(null);
      await BrowserStatusStore.getState().refetch();
    } catch {
      setBackendReachable(false);
      setError(UNREACHABLE);
    }
  }, []);

  useEffect(() => {
    // load() sets state only after awaiting the backend, never during the effect itself.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void load();
  }, [load]);

  // A connection made while the screen is shown ends it; one that existed before does not, or a
  // user who came to change the profile would be sent straight back.
  const connectedBefore = useRef(connected);
  useEffect(() => {
    if (connected && !connectedBefore.current) onConnected();
    connectedBefore.current = connected;
  }, [connected, onConnected]);

  async function retry() {
    setRetrying(true);
    setError(null);
    await restartBackend(BackendUrlStore.getState().baseUrl).catch(() => undefined);
    await load();
    setRetrying(false);
  }

  async function connect() {
    if (requestInFlight.current) return;
    requestInFlight.current = true;
    setError(null);
    setConnecting(true);
    try {
      await connectChrome(selectedProfile === "" ? null : selectedProfile, CONNECT_MODE);
      track("chrome_connected", { mode: CONNECT_MODE });
      await BrowserStatusStore.getState().refetch();
      await load();
      if (BrowserStatusStore.getState().connected) onConnected();
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : "Connect failed");
    } finally {
      requestInFlight.current = false;
      setConnecting(false);
    }
  }

  const shownName = browserName || "browser";

  if (backendReachable === false && error) {
    return (
      <section className="qm-connect">
        <h1>Connect your browser</h1>
        <p className="qm-muted">{error}</p>
        <div>
          <Button onClick={retry} disabled={retrying}>
            {retrying ? "Retrying..." : "Retry"}
          </Button>
        </div>
      </section>
    );
  }

  const profileSelect = (label: string) =>
    profiles.length > 0 && (
      <ProfileSelect
        label={label}
        value={selectedProfile}
        options={profileOptions(profiles)}
        onChange={setSelectedProfile}
      />
    );

  return (
    <section className="qm-connect">
      <h1>Connect your browser</h1>
      <p>
        To run tasks, we need to connect to {shownName} using your existing profile.{" "}
        <a className="qm-link" href={HOW_IT_WORKS_URL} target="_blank" rel="noreferrer">
          How does this work?
        </a>
      </p>
      {browserRunning === null && <p className="qm-muted">Checking {shownName} status...</p>}
      {browserRunning === true && (
        <div className="qm-connect__actions">
          <div className="qm-connect__notice qm-connect__notice--open">
            <span className="qm-muted">{shownName} is currently open</span>
            <span className="qm-connect__strong">
              We'll relaunch {shownName} with automation enabled. Your tabs and sessions will stay intact.
            </span>
          </div>
          {profileSelect("Profile for relaunch")}
          <Button onClick={connect} disabled={connecting}>
            {connecting ? "Relaunching..." : `Relaunch ${shownName}`}
          </Button>
        </div>
      )}
      {browserRunning === false && (
        <div className="qm-connect__actions">
          <div className="qm-connect__notice qm-connect__notice--closed">{shownName} is closed. Ready to connect.</div>
          {profileSelect("Profile")}
          <Button onClick={connect} disabled={connecting}>
            {connecting ? "Launching..." : `Launch ${shownName}`}
          </Button>
          <p className="qm-muted">We'll relaunch {shownName} with your existing profile for automation.</p>
        </div>
      )}
      <ErrorLine error={error} />
    </section>
  );
}

interface ProfileSelectProps {
  label: string;
  value: string;
  options: { value: string; label: string }[];
  onChange(value: string): void;
}

function ProfileSelect({ label, value, options, onChange }: ProfileSelectProps) {
  const id = selectIdFor(label);
  return (
    <div className="qm-select-field">
      <label className="qm-field__label" htmlFor={id}>
        {label}
      </label>
      <div className="qm-select-wrap">
        <select id={id} className="qm-select" value={value} onChange={(event) => onChange(event.target.value)}>
          {options.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        <ChevronDown size={16} aria-hidden="true" />
      </div>
    </div>
  );
}
