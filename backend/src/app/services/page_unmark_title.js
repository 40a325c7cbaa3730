// A function of the title prefix: stops following the page's title and gives the page back the
// latest title it set itself.
(prefix) => {
  if (window.__quillomarkTitleObs) window.__quillomarkTitleObs.disconnect();
  window.__quillomarkTitleObs = null;
  window.__quillomarkTitleActive = false;
  const saved = window.__quillomarkOrigTitle;
  if (typeof saved !== 'string') return;
  window.__quillomarkOrigTitle = null;
  // A page whose title was not followed (it had no title element) may have set a title of its own
  // since; that one stays. An empty title is a title too: a page that had none gets it back. The
  // browser reads titles with their outer white space trimmed, hence the trimmed prefix.
  if (document.title.startsWith(prefix.trim())) document.title = saved;
}
