// A function of the title prefix: puts the prefix in front of the page's title and keeps it there
// while the page changes its own title, remembering the page's latest title for the restore.
(prefix) => {
  if (window.__quillomarkTitleActive === true) return;

  // Looked up before the title is set: setting it creates a title element on a page without one,
  // and such a page is marked once without following its later changes.
  const titleElement = document.querySelector('title');
  window.__quillomarkOrigTitle = document.title;
  document.title = prefix + document.title;
  window.__quillomarkTitleActive = true;
  window.__quillomarkTitleObs = null;
  if (!titleElement) return;

  const observer = new MutationObserver(() => {
    if (window.__quillomarkTitleActive !== true) return;
    if (!document.title.startsWith(prefix)) {
      window.__quillomarkOrigTitle = document.title;
      document.title = prefix + document.title;
    }
  });
  observer.observe(titleElement, { childList: true, characterData: true, subtree: true });
  window.__quillomarkTitleObs = observer;
}
