#pragma once
// How much an element invites interaction, judged from its tag, attributes and computed style.

#include <string>
#include <string_view>

#include "snapshot_document.hpp"

namespace qm::browser_agent::dom {

enum class Interactivity {
  none,
  // Only hints: a click listener or a pointer cursor. Inside another interactive element such an
  // element adds nothing of its own.
  weak,
  // Native controls, links, interactive ARIA roles, editable regions, focusable elements.
  strong,
};

[[nodiscard]] Interactivity interactivity_of(const SnapshotNode& node, const LayoutBox& box, bool parent_has_pointer_cursor);

// Inputs, selects, text areas and elements whose role makes them take a value: they carry the
// text of their <label> and show their current value.
[[nodiscard]] bool is_form_control(const SnapshotNode& node);
// An <input>'s type as the browser treats it: lower case, "text" when missing or unknown.
[[nodiscard]] std::string input_type(const SnapshotNode& node);

[[nodiscard]] bool is_inline(const LayoutBox& box);
// Fully transparent backgrounds ("transparent", rgba with alpha 0) paint nothing.
[[nodiscard]] bool paints_background(std::string_view css_color);
[[nodiscard]] bool clips_overflow(const LayoutBox& box);
[[nodiscard]] bool scrolls(const LayoutBox& box);

}  // namespace qm::browser_agent::dom
