import { Component, type ErrorInfo, type ReactNode } from "react";

interface State {
  error: Error | null;
}

// Catches errors while rendering and shows them instead of the interface.
export class RenderErrorGuard extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("App error:", error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div role="alert" style={{ minHeight: "100%", background: "#fff", padding: "2rem" }}>
        <h1 style={{ fontSize: "1.25rem", fontWeight: 600, margin: "0 0 0.75rem" }}>Something went wrong</h1>
        <p style={{ color: "#B62C31", fontFamily: "monospace", wordBreak: "break-all", margin: "0 0 0.75rem" }}>
          {error.message}
        </p>
        {error.stack && (
          <pre style={{ color: "#6B7280", fontSize: "0.875rem", maxHeight: "12rem", overflow: "auto", margin: 0 }}>
            {error.stack}
          </pre>
        )}
      </div>
    );
  }
}
