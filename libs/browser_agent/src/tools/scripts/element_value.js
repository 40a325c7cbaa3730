// What a field shows now: its value, or an editable region's text.
function () {
  return this.isContentEditable ? this.innerText : String(this.value ?? "");
}
