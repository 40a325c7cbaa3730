// The page's readable text for extraction: the rendered text of the body, with link targets
// written after their text so that the model can cite them.
function (limit) {
  const body = document.body;
  if (!body) return "";
  const parts = [];
  let size = 0;
  const walker = document.createTreeWalker(body, NodeFilter.SHOW_ELEMENT);
  const links = new Map();
  for (let n = walker.currentNode; n; n = walker.nextNode()) {
    if (n.tagName === "A" && n.href && !n.href.startsWith("javascript:")) links.set(n, n.href);
  }
  const text = body.innerText || "";
  parts.push(text);
  size += text.length;
  if (links.size) {
    parts.push("\nLinks:");
    for (const [node, href] of links) {
      const label = (node.innerText || node.getAttribute("aria-label") || "").trim().replace(/\s+/g, " ");
      if (!label) continue;
      const line = `- ${label.slice(0, 80)}: ${href}`;
      if (size + line.length > limit) break;
      parts.push(line);
      size += line.length;
    }
  }
  return parts.join("\n").slice(0, limit);
}
