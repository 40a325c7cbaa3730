import { describe, expect, it } from "vitest";
import { showLoadError } from "./loadErrorPage";

describe("the load-error page", () => {
  it("shows an error's message and stack as text, never as markup", () => {
    const root = document.createElement("div");
    root.innerHTML = "<p>the interface</p>";
    const error = new Error("<img src=x onerror=alert(1)> failed");
    error.stack = "Error: failed\n    at start (main.tsx:1:1)";
    showLoadError(error, root);
    expect(root.querySelector("h1")?.textContent).toBe("Load error");
    const blocks = [...root.querySelectorAll("pre")].map((block) => block.textContent);
    expect(blocks).toEqual(["<img src=x onerror=alert(1)> failed", "Error: failed\n    at start (main.tsx:1:1)"]);
    expect(root.querySelector("img")).toBeNull();
    expect(root.textContent).not.toContain("the interface");
  });

  it.each([
    { reason: "plain text", message: "plain text" },
    { reason: 42, message: "42" },
    { reason: undefined, message: "undefined" },
  ])("shows a rejection reason that is not an error ($reason) without a stack", ({ reason, message }) => {
    const root = document.createElement("div");
    showLoadError(reason, root);
    expect([...root.querySelectorAll("pre")].map((block) => block.textContent)).toEqual([message]);
  });
});
