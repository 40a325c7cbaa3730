// Focuses a text field or editable region and selects its content, so that the text typed next
// replaces it the way a person's select-all and typing would (frameworks see ordinary input
// events; an editable region keeps its own structure).
function () {
  const el = this;
  if (!el.isConnected) return { ok: false, reason: "the element is no longer on the page" };
  const tag = el.tagName.toLowerCase();
  const type = (el.getAttribute("type") || "text").toLowerCase();
  const nonText = ["checkbox", "radio", "submit", "button", "reset", "file", "image", "range", "color", "hidden"];
  const field = (tag === "input" && !nonText.includes(type)) || tag === "textarea";
  if (!field && !el.isContentEditable) {
    return { ok: false, reason: `<${tag}> is not a text field; pick an input, a text area or an editable region` };
  }
  if (el.disabled || el.readOnly) return { ok: false, reason: "the field is disabled or read-only" };
  const r = el.getBoundingClientRect();
  if (r.top < 0 || r.bottom > innerHeight) el.scrollIntoView({ block: "center", behavior: "instant" });
  el.focus();
  if (field) {
    el.select();
  } else {
    const range = document.createRange();
    range.selectNodeContents(el);
    const selection = getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }
  const root = el.getRootNode();
  return {
    ok: true,
    focused: root.activeElement === el || el.contains(root.activeElement),
    editable: !field,
    secret: tag === "input" && type === "password",
  };
}
