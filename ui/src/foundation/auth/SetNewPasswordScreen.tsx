// Shown after a password-reset link signed the user in: they choose the new password here.
import { useState, type FormEvent } from "react";
import { Button } from "../look/Button";
import { ErrorLine } from "../look/ErrorLine";
import { TextField } from "../look/TextField";
import { AuthStore } from "./AuthStore";
import { ProductMark } from "./ProductMark";
import "./auth.css";

const SHORTEST_PASSWORD = 6;

export function SetNewPasswordScreen() {
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  async function submit(event: FormEvent) {
    event.preventDefault();
    setError(null);
    if (password.length < SHORTEST_PASSWORD) {
      setError("Password must be at least 6 characters.");
      return;
    }
    if (password !== confirmation) {
      setError("Passwords don't match.");
      return;
    }
    setBusy(true);
    const answer = await AuthStore.getState().updatePassword(password);
    setBusy(false);
    if (answer !== null) setError(answer);
  }

  return (
    <main className="qm-auth-page">
      <div className="qm-auth-panel">
        <ProductMark />
        <form className="qm-auth-card" onSubmit={submit} noValidate>
          <h1>Set new password</h1>
          <TextField
            label="New password"
            type="password"
            value={password}
            placeholder="••••••••"
            autoComplete="new-password"
            autoFocus
            onChange={setPassword}
          />
          <TextField
            label="Confirm password"
            type="password"
            value={confirmation}
            placeholder="••••••••"
            autoComplete="new-password"
            onChange={setConfirmation}
          />
          <Button type="submit" disabled={busy || password === "" || confirmation === ""}>
            {busy ? "Updating..." : "Update password"}
          </Button>
          <ErrorLine error={error} />
        </form>
      </div>
    </main>
  );
}
