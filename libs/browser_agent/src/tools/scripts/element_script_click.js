// The element's own click(), for when a real mouse click did not reach it.
function () {
  this.click();
  return true;
}
