// Page start. The order matters: the error pages must exist before anything else can fail, and
// starting the backend must not wait for rendering.
import "@fontsource/signika-negative/400.css";
import "@fontsource/signika-negative/500.css";
import "@fontsource/signika-negative/600.css";
import "@fontsource/signika-negative/700.css";
import "./foundation/look/look.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BackendUrlStore } from "./foundation/backend/BackendUrlStore";
import { restartBackend } from "./foundation/backend/launcher";
import { installLastResortHandlers } from "./foundation/boot/loadErrorPage";
import { RenderErrorGuard } from "./foundation/boot/RenderErrorGuard";
import { Root } from "./foundation/root/Root";

installLastResortHandlers();

restartBackend(BackendUrlStore.getState().baseUrl).catch((error: unknown) =>
  console.warn("[sidecar] Could not auto-start backend:", error),
);

const rootElement = document.getElementById("root");
if (!rootElement) throw new Error('The page has no element with id "root"');
createRoot(rootElement).render(
  <StrictMode>
    <RenderErrorGuard>
      <Root />
    </RenderErrorGuard>
  </StrictMode>,
);
