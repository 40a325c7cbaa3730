// Whether the click armed by element_click_point.js reached the element.
function () {
  return this.__qmClickSeen === true;
}
