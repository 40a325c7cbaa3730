// Run in the page before a WebDriver screenshot, and again with arguments[0] false once it has
// arrived. WebKitGTK answers a screenshot only after the page's next paint, and an idle page never
// paints again (seen with webkit2gtk-driver 2.50 and compositing disabled, as under Xvfb), so the
// command would wait forever; a script sent while it waits need not run before it either. A
// 1-pixel element that draws nothing, put into the page anew on every frame, keeps the page
// painting until it is removed (moving it is not enough: WebKit skips repainting a box with
// nothing to draw). Nothing visible changes.
const start = arguments[0];
const previous = window.__quillomarkPaintPulse;
if (previous) {
  cancelAnimationFrame(previous.frame);
  previous.element.remove();
  delete window.__quillomarkPaintPulse;
}
if (start) {
  const element = document.createElement("div");
  element.style.cssText = "position:fixed;top:0;left:0;width:1px;height:1px;pointer-events:none;background:rgba(0,0,0,0.001)";
  const pulse = { element, frame: 0 };
  const insert = () => {
    element.remove();
    document.documentElement.appendChild(element);
    pulse.frame = requestAnimationFrame(insert);
  };
  insert();
  window.__quillomarkPaintPulse = pulse;
}
