/*
 * Overlap and containment of rectangles, worked out from their edges.
 */
#include <algorithm>

#include "qm/browser_agent/dom/page_serializer.hpp"

namespace qm::browser_agent::dom {

Rect Rect::intersect(const Rect& other) const {
  const double left = std::max(x, other.x);
  const double top = std::max(y, other.y);
  const double r = std::min(right(), other.right());
  const double b = std::min(bottom(), other.bottom());
  // Rectangles that only touch do not overlap: x from 0 to 10 against 10 to 20 leaves no width.
  if (r <= left || b <= top) return {left, top, 0, 0};
  return {left, top, r - left, b - top};
}

bool Rect::contains(const Rect& other) const {
  return other.x >= x && other.y >= y && other.right() <= right() && other.bottom() <= bottom();
}

}  // namespace qm::browser_agent::dom
