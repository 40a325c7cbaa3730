// Takes the agent's ring off the page; a page that never had it is left as it is.
(() => {
  for (const id of ['quillomark-border', 'quillomark-border-glow', 'quillomark-border-style']) {
    const element = document.getElementById(id);
    if (element) element.remove();
  }
})();
