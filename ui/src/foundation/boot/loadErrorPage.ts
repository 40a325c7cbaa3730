// Last-resort error pages: whatever fails outside React's rendering replaces the page with what
// went wrong, so the user never faces a blank window. Built with plain DOM calls: React itself may
// be what failed.

interface Failure {
  message: string;
  stack?: string;
}

function describe(reason: unknown): Failure {
  if (reason instanceof Error) return { message: reason.message, ...(reason.stack ? { stack: reason.stack } : {}) };
  return { message: String(reason) };
}

export function showLoadError(reason: unknown, root: HTMLElement | null = document.getElementById("root")): void {
  if (!root) return;
  const { message, stack } = describe(reason);
  const page = document.createElement("div");
  page.setAttribute("role", "alert");
  page.style.cssText = "padding:24px;font-family:sans-serif;color:#1F2937";

  const heading = document.createElement("h1");
  heading.textContent = "Load error";
  heading.style.cssText = "font-size:1.25rem;margin:0 0 8px";
  page.append(heading);

  const messageBlock = document.createElement("pre");
  messageBlock.textContent = message;
  messageBlock.style.cssText = "color:#B62C31;font-size:14px;white-space:pre-wrap;word-break:break-all;margin:0 0 8px";
  page.append(messageBlock);

  if (stack) {
    const stackBlock = document.createElement("pre");
    stackBlock.textContent = stack;
    stackBlock.style.cssText = "color:#6B7280;font-size:12px;overflow:auto;max-height:200px;margin:0";
    page.append(stackBlock);
  }
  root.replaceChildren(page);
}

export function installLastResortHandlers(target: Window = window): void {
  target.addEventListener("error", (event) => {
    // Errors of resources (an image that failed) are not page failures.
    if (!(event instanceof ErrorEvent)) return;
    event.preventDefault();
    showLoadError(event.error ?? event.message);
  });
  // The rejection is still reported to the console as usual.
  target.addEventListener("unhandledrejection", (event) => showLoadError(event.reason));
}
