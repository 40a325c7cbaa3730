// Scrolls the container that holds `this` (the element itself when it scrolls, the page when
// `this` is the document) by a fraction of its visible height; when the page itself does not
// scroll (applications that scroll an inner panel), the panel under the middle of the viewport
// is scrolled instead. Returns how far it moved and what is left above and below.
function (direction, pixels) {
  const scrollable = (node) => {
    if (!node || node.nodeType !== 1) return false;
    const style = getComputedStyle(node);
    return /(auto|scroll|overlay)/.test(style.overflowY) && node.scrollHeight > node.clientHeight + 1;
  };
  const page = document.scrollingElement || document.documentElement;
  let target = null;
  if (this && this.nodeType === 1) {
    for (let n = this; n && n !== page; n = n.parentNode || n.host) if (scrollable(n)) { target = n; break; }
  }
  if (!target && page.scrollHeight <= page.clientHeight + 1) {
    for (let n = document.elementFromPoint(innerWidth / 2, innerHeight / 2); n; n = n.parentNode || n.host) {
      if (scrollable(n)) { target = n; break; }
    }
  }
  if (!target) target = page;
  const height = target === page ? innerHeight : target.clientHeight;
  const amount = pixels > 0 ? pixels : Math.round(height * 0.8);
  const before = target.scrollTop;
  target.scrollBy({ top: direction * amount, behavior: "instant" });
  const after = target.scrollTop;
  return {
    moved: Math.round(after - before),
    above: Math.round(after),
    below: Math.max(0, Math.round(target.scrollHeight - after - height)),
    page: target === page,
  };
}
