// Puts an animated gold ring around the page the agent works on. The ring lets every click
// through and sits above everything else; running this twice leaves one ring.
(() => {
  if (document.getElementById('quillomark-border')) return;

  const style = document.createElement('style');
  style.id = 'quillomark-border-style';
  style.textContent =
    '@property --qm-a { syntax: "<angle>"; initial-value: 0deg; inherits: false; }\n' +
    '@keyframes qm-s { to { --qm-a: 360deg; } }';
  (document.head || document.documentElement).appendChild(style);

  const stops = '#DEB566,rgba(222,181,102,0.15),#F5E6C8,rgba(222,181,102,0.15),#DEB566';
  const ring = (id, rules) => {
    const element = document.createElement('div');
    element.id = id;
    element.style.cssText = [
      'position: fixed',
      'pointer-events: none',
      `border-image: conic-gradient(from var(--qm-a), ${stops}) 1`,
      'animation: qm-s 8s linear infinite',
      ...rules,
    ].join('; ');
    document.documentElement.appendChild(element);
  };
  // The glow goes first so that the sharp ring paints above it.
  ring('quillomark-border-glow',
       ['inset: -2px', 'z-index: 2147483646', 'border: 6px solid', 'opacity: 0.3', 'filter: blur(8px)']);
  ring('quillomark-border', ['inset: 0', 'z-index: 2147483647', 'border: 3px solid']);
})();
