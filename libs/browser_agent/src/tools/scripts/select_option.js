// Chooses an option of a <select> by its text (exact, then ignoring case, then contained) or
// value, through the native setter and the events a person's choice fires, so that frameworks
// see the change.
function (wanted) {
  const el = this;
  if (el.tagName.toLowerCase() !== "select") {
    return { ok: false, reason: "not a native dropdown (<select>); click it to open it and then click the option" };
  }
  const options = Array.from(el.options);
  const texts = options.map((o) => o.text.trim());
  const norm = (s) => s.toLowerCase().replace(/\s+/g, " ").trim();
  let index = texts.indexOf(wanted.trim());
  if (index < 0) index = texts.findIndex((t) => norm(t) === norm(wanted));
  if (index < 0) index = options.findIndex((o) => o.value === wanted);
  if (index < 0) index = texts.findIndex((t) => norm(t).includes(norm(wanted)));
  if (index < 0) return { ok: false, reason: "no such option", options: texts };
  if (el.disabled || options[index].disabled) return { ok: false, reason: "the dropdown or the option is disabled" };
  const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
  el.focus();
  setter.call(el, options[index].value);
  el.dispatchEvent(new Event("input", { bubbles: true }));
  el.dispatchEvent(new Event("change", { bubbles: true }));
  return { ok: true, selected: texts[index] };
}
