// The signed-in workspace frame: the sidebar with the account and the browser, and the main area
// where tasks will live.
import { LogOut, MonitorSmartphone } from "lucide-react";
import { useStore } from "zustand";
import { AuthStore } from "../foundation/auth/AuthStore";
import { ProductMark } from "../foundation/auth/ProductMark";
import { useBrowserStatus } from "../foundation/backend/BrowserStatusStore";
import { Button } from "../foundation/look/Button";
import "./workspace.css";

export interface WorkspaceProps {
  // Brings the connect-your-browser screen back (to connect, or to change the profile).
  onChromeRequired(): void;
}

export default function Workspace({ onChromeRequired }: WorkspaceProps) {
  const email = useStore(AuthStore, (state) => state.user?.email ?? "");
  const { connected, browserName, profileName } = useBrowserStatus();
  const browserLabel = connected ? `${browserName || "Browser"} connected` : "Browser not connected";

  return (
    <div className="qm-workspace">
      <aside className="qm-workspace__sidebar">
        <ProductMark />
        <div className="qm-workspace__spacer" />
        <div className="qm-workspace__browser" title={profileName ?? undefined}>
          <span className={`qm-status-dot ${connected ? "qm-status-dot--on" : ""}`} aria-hidden="true" />
          <span>{browserLabel}</span>
        </div>
        <Button variant="secondary" onClick={onChromeRequired}>
          <MonitorSmartphone size={16} aria-hidden="true" />
          {connected ? "Change browser profile" : "Connect browser"}
        </Button>
        <div className="qm-workspace__account">
          <span className="qm-workspace__email" title={email}>
            {email}
          </span>
          <Button variant="secondary" onClick={() => void AuthStore.getState().signOut()}>
            <LogOut size={16} aria-hidden="true" />
            Sign out
          </Button>
        </div>
      </aside>
      <main className="qm-workspace__main">
        <h1>Your tasks</h1>
        <p className="qm-muted">Tasks you write or receive will appear here.</p>
      </main>
    </div>
  );
}
