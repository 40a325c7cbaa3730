import type { MouseEvent } from "react";
import { inShell } from "../shell/bridge";
import { startWindowDrag } from "../shell/native";

// The window's title bar is an overlay: this strip across the top is how the user moves it.
export function DragStrip() {
  const startDrag = (event: MouseEvent) => {
    if (event.button !== 0 || !inShell()) return;
    startWindowDrag().catch(() => undefined);
  };
  return <div className="qm-drag-strip" data-drag-region="" aria-hidden="true" onMouseDown={startDrag} />;
}
