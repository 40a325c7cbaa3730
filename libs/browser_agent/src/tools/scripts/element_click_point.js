// Runs on the element to be clicked (as `this`). Brings it into view, finds a point on it that a
// click would really reach (nothing painted over it there), and arms a listener that records
// whether the click arrived. Points are in the coordinates of the top document of this frame's
// renderer: same-process parent frames are added here, an out-of-process parent by the caller.
function () {
  const el = this;
  const describe = (node) => {
    if (!node || !node.tagName) return "something else";
    const id = node.id ? ` id="${node.id}"` : "";
    const text = (node.innerText || node.getAttribute("aria-label") || "").trim().replace(/\s+/g, " ").slice(0, 40);
    return `<${node.tagName.toLowerCase()}${id}>${text}`;
  };
  if (!el.isConnected) return { ok: false, reason: "the element is no longer on the page" };
  const tag = el.tagName.toLowerCase();
  const type = (el.getAttribute("type") || "").toLowerCase();
  if (tag === "select") return { ok: false, refuse: "select" };
  if (tag === "input" && type === "file") return { ok: false, refuse: "file" };
  if (el.disabled) return { ok: false, reason: "the element is disabled" };

  const inView = (r) => r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
  if (!inView(el.getBoundingClientRect())) el.scrollIntoView({ block: "center", inline: "center", behavior: "instant" });
  const rects = Array.from(el.getClientRects()).filter((r) => r.width > 0 && r.height > 0);
  if (!rects.length) return { ok: false, reason: "the element has no size on the page (it is hidden)" };
  const box = rects.reduce((a, b) => (a.width * a.height >= b.width * b.height ? a : b));
  const left = Math.max(box.left, 0);
  const top = Math.max(box.top, 0);
  const right = Math.min(box.right, innerWidth);
  const bottom = Math.min(box.bottom, innerHeight);
  if (right <= left || bottom <= top) return { ok: false, reason: "the element is outside the visible area" };

  const root = el.getRootNode();
  const hitAt = (x, y) => (root.elementFromPoint ? root.elementFromPoint(x, y) : document.elementFromPoint(x, y));
  const inside = (node) => {
    for (let n = node; n; n = n.parentNode || n.host) if (n === el) return true;
    return false;
  };
  // A click on an element's <label> reaches the element too (custom checkboxes hide the input).
  const labelOf = (node) => node && node.closest && node.closest("label");
  let point = null;
  let hit = null;
  for (const [fx, fy] of [[0.5, 0.5], [0.25, 0.5], [0.75, 0.5], [0.5, 0.25], [0.5, 0.75], [0.1, 0.1], [0.9, 0.9]]) {
    const x = left + (right - left) * fx;
    const y = top + (bottom - top) * fy;
    hit = hitAt(x, y);
    const label = labelOf(hit);
    if (hit && (inside(hit) || (label && label.control === el))) {
      point = { x, y };
      break;
    }
  }
  if (!point) return { ok: false, covered_by: describe(hit) };

  let offsetX = 0;
  let offsetY = 0;
  try {
    for (let w = window; w.frameElement; w = w.parent) {
      const frame = w.frameElement;
      const r = frame.getBoundingClientRect();
      offsetX += r.left + frame.clientLeft;
      offsetY += r.top + frame.clientTop;
    }
  } catch (e) {
    // A parent of another origin: the caller places this renderer's frame.
  }
  if (!el.__qmClickArmed) {
    el.addEventListener("click", () => { el.__qmClickSeen = true; }, true);
    el.__qmClickArmed = true;
  }
  el.__qmClickSeen = false;
  return { ok: true, x: point.x + offsetX, y: point.y + offsetY, tag };
}
