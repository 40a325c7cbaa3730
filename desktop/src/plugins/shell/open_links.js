// Links that open a new window leave the app: the system's default handler (the user's browser or
// mail program) receives them through the child-process plug-in's open operation.
(() => {
  "use strict";
  const external = /^(https?:|mailto:|tel:)/i;
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link || link.target !== "_blank" || !external.test(link.href)) return;
    event.preventDefault();
    window.__QUILLOMARK__.invoke("plugin:shell|open", { path: link.href }).catch((error) => {
      console.error("[shell] could not open link:", error);
    });
  });
})();
