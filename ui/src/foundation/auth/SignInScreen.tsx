// Sign in, sign up, and asking for a password-reset e-mail.
import { useState, type FormEvent } from "react";
import { Button } from "../look/Button";
import { ErrorLine } from "../look/ErrorLine";
import { TextField } from "../look/TextField";
import { AuthStore, CONFIRM_EMAIL } from "./AuthStore";
import { ProductMark } from "./ProductMark";
import { localMailboxAddress } from "./hostedClient";
import "./auth.css";

type Mode = "signIn" | "signUp" | "forgotPassword" | "resetSent";

const EMAIL_PLACEHOLDER = "you@example.com";
const PASSWORD_PLACEHOLDER = "••••••••";

export function SignInScreen() {
  const [mode, setMode] = useState<Mode>("signIn");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [verificationSent, setVerificationSent] = useState(false);

  const backToSignIn = () => {
    setMode("signIn");
    setError(null);
    setPassword("");
    setVerificationSent(false);
  };

  async function submitAccount(event: FormEvent) {
    event.preventDefault();
    setError(null);
    if (email.trim() === "" || password.trim() === "") {
      setError("Email and password are required.");
      return;
    }
    setBusy(true);
    const { signIn, signUp } = AuthStore.getState();
    const answer =
      mode === "signUp" ? await signUp(email, password, name.trim() || undefined) : await signIn(email, password);
    setBusy(false);
    if (answer === CONFIRM_EMAIL) setVerificationSent(true);
    else if (answer !== null) setError(answer);
  }

  async function submitReset(event: FormEvent) {
    event.preventDefault();
    setError(null);
    if (email.trim() === "") {
      setError("Enter your email address.");
      return;
    }
    setBusy(true);
    const answer = await AuthStore.getState().resetPassword(email.trim());
    setBusy(false);
    if (answer !== null) setError(answer);
    else setMode("resetSent");
  }

  if (verificationSent) {
    return (
      <SentNotice
        text={`We sent a verification link to ${email}. Click the link to verify your account.`}
        onBack={backToSignIn}
        mailbox={localMailboxAddress()}
      />
    );
  }

  if (mode === "resetSent") {
    return (
      <SentNotice
        text={`We sent a password reset link to ${email}. Click the link to set a new password.`}
        onBack={backToSignIn}
        mailbox={localMailboxAddress()}
      />
    );
  }

  if (mode === "forgotPassword") {
    return (
      <AuthPage>
        <form className="qm-auth-card" onSubmit={submitReset} noValidate>
          <h1>Reset password</h1>
          <p className="qm-muted">Enter your email and we'll send you a reset link.</p>
          <TextField
            label="Email"
            type="email"
            value={email}
            placeholder={EMAIL_PLACEHOLDER}
            autoComplete="email"
            autoFocus
            onChange={setEmail}
          />
          <Button type="submit" disabled={busy || email === ""}>
            {busy ? "Sending..." : "Send reset link"}
          </Button>
          <ErrorLine error={error} />
          <div className="qm-auth-links">
            <button type="button" className="qm-link" onClick={backToSignIn}>
              Back to sign in
            </button>
          </div>
        </form>
      </AuthPage>
    );
  }

  const signingUp = mode === "signUp";
  const switchMode = () => {
    setMode(signingUp ? "signIn" : "signUp");
    setError(null);
    setName("");
    setPassword("");
    setVerificationSent(false);
  };

  return (
    <AuthPage>
      <form className="qm-auth-card" onSubmit={submitAccount} noValidate>
        <h1>{signingUp ? "Create account" : "Welcome back"}</h1>
        {signingUp && (
          <TextField label="Full name" value={name} placeholder="Your name" autoComplete="name" onChange={setName} />
        )}
        <TextField
          label="Email"
          type="email"
          value={email}
          placeholder={EMAIL_PLACEHOLDER}
          autoComplete="email"
          onChange={setEmail}
        />
        <TextField
          label="Password"
          type="password"
          value={password}
          placeholder={PASSWORD_PLACEHOLDER}
          autoComplete={signingUp ? "new-password" : "current-password"}
          onChange={setPassword}
        />
        <Button type="submit" disabled={busy || email === "" || password === ""}>
          {busy ? (signingUp ? "Signing up..." : "Signing in...") : signingUp ? "Sign up" : "Sign in"}
        </Button>
        <ErrorLine error={error} />
        <div className="qm-auth-links">
          {!signingUp && (
            <button
              type="button"
              className="qm-link"
              onClick={() => {
                setMode("forgotPassword");
                setError(null);
              }}
            >
              Forgot password?
            </button>
          )}
          <button type="button" className="qm-link" onClick={switchMode}>
            {signingUp ? "Already have an account? Sign in" : "Don't have an account? Sign up"}
          </button>
        </div>
      </form>
    </AuthPage>
  );
}

function AuthPage({ children }: { children: React.ReactNode }) {
  return (
    <main className="qm-auth-page">
      <div className="qm-auth-panel">
        <ProductMark />
        {children}
      </div>
    </main>
  );
}

function SentNotice({ text, onBack, mailbox }: { text: string; onBack(): void; mailbox: string | null }) {
  return (
    <AuthPage>
      <div className="qm-auth-card">
        <h1>Check your email</h1>
        <p className="qm-muted">{text}</p>
        <div className="qm-auth-links">
          {mailbox && (
            <a className="qm-link" href={mailbox} target="_blank" rel="noreferrer">
              Open local mailbox
            </a>
          )}
          <button type="button" className="qm-link" onClick={onBack}>
            Back to sign in
          </button>
        </div>
      </div>
    </AuthPage>
  );
}
