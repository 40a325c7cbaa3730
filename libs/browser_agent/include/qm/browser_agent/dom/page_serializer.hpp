#pragma once
// Turns what the browser reported about a page into the compact text the model reads: the page's
// interactive elements, each with an index, and its visible text, in document order. Only what a
// person could see and reach is kept: inside the viewport, not hidden, not clipped away by a
// scrolling ancestor or a frame, and not fully covered by something painted above it. Pure: no
// browser is needed, so it is tested on recorded pages.

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qm/browser_agent/dom/gathered_page.hpp"

namespace qm::browser_agent::dom {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  [[nodiscard]] double right() const { return x + width; }
  [[nodiscard]] double bottom() const { return y + height; }
  [[nodiscard]] bool empty() const { return width <= 0 || height <= 0; }
  [[nodiscard]] Rect intersect(const Rect& other) const;
  [[nodiscard]] bool contains(const Rect& other) const;
};

// Where a node lives, for the actions that act on it.
struct ElementRef {
  std::string target_id;
  std::string session_id;
  std::int64_t backend_node_id = 0;

  auto operator<=>(const ElementRef&) const = default;
};

struct IndexedElement {
  int index = 0;
  ElementRef ref;
  std::string tag;    // lower case: "button", "input"
  std::string label;  // the line the model sees for it, without the index
  Rect rect;          // in CSS pixels of the page's viewport, the part of it that is visible
  bool is_new = false;
  bool in_iframe = false;
};

struct SerializeOptions {
  // Elements this far outside the viewport (CSS pixels, below and above) still count as visible.
  double viewport_expansion = 0;
  // The text is cut here, with a note saying so.
  std::size_t max_text_chars = 40'000;
  std::size_t max_line_text = 120;
  std::size_t max_attribute_chars = 80;
  // Elements seen in the previous step of the same page; the others are marked new with '*'.
  // Empty: nothing is marked.
  std::set<ElementRef> previous_elements;
};

struct SerializedPage {
  std::string text;
  std::vector<IndexedElement> elements;  // elements[i].index == i + 1
  double pixels_above = 0;  // page content above the viewport
  double pixels_below = 0;  // and below it
  double viewport_width = 0;
  double viewport_height = 0;
  bool truncated = false;

  [[nodiscard]] const IndexedElement* find(int index) const;
};

[[nodiscard]] SerializedPage serialize_page(const GatheredPage& page, const SerializeOptions& options = {});

}  // namespace qm::browser_agent::dom
