#pragma once
// Whether a rectangle is wholly hidden under a set of others: the parts of it that no cover hides
// are cut out one cover at a time, and it is covered when nothing is left.

#include <span>

#include "qm/browser_agent/dom/page_serializer.hpp"

namespace qm::browser_agent::dom {

// Slivers thinner than this (CSS pixels) count as covered: sub-pixel seams between boxes.
inline constexpr double coverage_tolerance = 1.0;

[[nodiscard]] bool fully_covered(const Rect& target, std::span<const Rect> covers);

}  // namespace qm::browser_agent::dom
