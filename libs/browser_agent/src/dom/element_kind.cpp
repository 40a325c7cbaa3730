/*
 * Classifies elements from their snapshot node and layout box. interactivity_of() rules out what
 * cannot be acted on, then looks for firm signs such as native tags, roles, editability and
 * tabindex, and falls back to hints like a click listener or cursor. The remaining helpers read
 * form types and computed styles; a style that is absent arrives as empty text, and each helper
 * decides what that means.
 */
#include "element_kind.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace qm::browser_agent::dom {

namespace {

constexpr std::array<std::string_view, 22> interactive_roles = {
    "button",   "link",     "checkbox",  "radio",    "tab",      "menuitem", "menuitemcheckbox", "menuitemradio",
    "option",   "switch",   "textbox",   "combobox", "searchbox", "slider",  "spinbutton", "treeitem",
    "listbox",  "gridcell", "columnheader", "rowheader", "scrollbar", "searchbox",
};

// Each of these is also in `interactive_roles`; keep it so when adding one, or a form control
// could be rated as not interactive.
constexpr std::array<std::string_view, 6> value_roles = {"textbox", "combobox", "searchbox", "slider", "spinbutton",
                                                         "listbox"};

constexpr std::array<std::string_view, 22> input_types = {
    "text", "search", "email",  "url",   "tel",    "password", "number", "range",  "date",  "month",    "week",
    "time", "color",  "checkbox", "radio", "file", "submit",   "image",  "reset",  "button", "hidden", "datetime-local",
};

bool contains(auto list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool editable(const SnapshotNode& node) {
  const auto value = node.attribute("contenteditable");
  // The attribute without a value means editable, so empty text counts while an absent attribute
  // does not.
  return value && (*value == "" || *value == "true" || *value == "plaintext-only");
}

}  // namespace

// "EMAIL" gives "email"; an unknown or empty type gives "text".
std::string input_type(const SnapshotNode& node) {
  std::string type(node.attribute("type").value_or("text"));
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return contains(input_types, type) ? type : "text";
}

bool is_form_control(const SnapshotNode& node) {
  if (node.tag == "input" || node.tag == "select" || node.tag == "textarea") return true;
  const auto role = node.attribute("role");
  return role && contains(value_roles, *role);
}

// The order matters: exclusions come first, then strong signs, then weak ones, so a button with a
// click listener is strong, not weak.
Interactivity interactivity_of(const SnapshotNode& node, const LayoutBox& box, bool parent_has_pointer_cursor) {
  if (node.type != 1 || node.tag == "html" || node.tag == "body" || node.tag == "label") return Interactivity::none;
  // `disabled` rules out elements other than these four native controls, which stay strong even
  // when disabled.
  if (node.attribute("disabled") && node.tag != "button" && node.tag != "input" && node.tag != "select" &&
      node.tag != "textarea") {
    return Interactivity::none;
  }
  const std::string_view tag = node.tag;
  if (tag == "button" || tag == "select" || tag == "textarea" || tag == "summary") return Interactivity::strong;
  // A hidden input ends here, so a tabindex or click listener cannot make it interactive.
  if (tag == "input") return input_type(node) == "hidden" ? Interactivity::none : Interactivity::strong;
  // An anchor without href is not settled here; it can still qualify through the later checks.
  if (tag == "a" && node.attribute("href")) return Interactivity::strong;
  if ((tag == "video" || tag == "audio") && node.attribute("controls")) return Interactivity::strong;
  if (const auto role = node.attribute("role"); role && contains(interactive_roles, *role)) {
    return Interactivity::strong;
  }
  if (editable(node)) return Interactivity::strong;
  if (const auto tabindex = node.attribute("tabindex")) {
    // Stays -1 when the attribute is not a number, so "abc" counts like "-1" and adds nothing,
    // while "0" makes the element strong.
    int value = -1;
    std::from_chars(tabindex->data(), tabindex->data() + tabindex->size(), value);
    if (value >= 0) return Interactivity::strong;
  }
  if (node.clickable) return Interactivity::weak;
  // A pointer cursor is inherited: only the element where it starts is the clickable one.
  if (box.style(Style::cursor) == "pointer" && !parent_has_pointer_cursor) return Interactivity::weak;
  return Interactivity::none;
}

bool is_inline(const LayoutBox& box) {
  const auto display = box.style(Style::display);
  // Covers "inline-block" and "inline-flex" as well; an unknown display is treated as inline.
  return display.starts_with("inline") || display.empty() || display == "contents";
}

// "rgba(0, 0, 0, 0)" paints nothing and "rgba(0, 0, 0, 0.5)" does. Formats other than rgba( count
// as painting.
bool paints_background(std::string_view css_color) {
  if (css_color.empty() || css_color == "transparent") return false;
  if (!css_color.starts_with("rgba(")) return true;
  const auto last_comma = css_color.rfind(',');
  if (last_comma == std::string_view::npos) return true;
  // The alpha is what follows the last comma. from_chars does not skip spaces, so they are removed
  // first, and it stops at the closing bracket.
  std::string_view alpha = css_color.substr(last_comma + 1);
  while (!alpha.empty() && alpha.front() == ' ') alpha.remove_prefix(1);
  // An alpha that cannot be read leaves 1, so the background counts as painted.
  double value = 1;
  std::from_chars(alpha.data(), alpha.data() + alpha.size(), value);
  return value > 0;
}

bool clips_overflow(const LayoutBox& box) {
  const auto overflow = box.style(Style::overflow);
  return !overflow.empty() && overflow != "visible";
}

bool scrolls(const LayoutBox& box) {
  const auto overflow = box.style(Style::overflow);
  // Searches within the text because overflow can hold two values, one for each axis, such as
  // "hidden auto".
  const bool can_scroll = overflow.find("auto") != std::string_view::npos ||
                          overflow.find("scroll") != std::string_view::npos;
  // The content must exceed the box by more than one pixel, which absorbs rounding: with a client
  // height of 300, a scroll height of 301 does not count and 302 does.
  return can_scroll && (box.scroll.height > box.client.height + 1 || box.scroll.width > box.client.width + 1);
}

}  // namespace qm::browser_agent::dom
