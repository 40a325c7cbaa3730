/*
 * Cuts each cover out of what is still visible of the target and reports success once no piece is
 * left. Pieces thinner than the tolerance are dropped along the way.
 */
#include "coverage.hpp"

#include <vector>

namespace qm::browser_agent::dom {

namespace {

bool negligible(const Rect& rect) {
  return rect.width < coverage_tolerance || rect.height < coverage_tolerance;
}

// The parts of `piece` outside `cover`: up to four bands (above, below, left, right).
void subtract(const Rect& piece, const Rect& cover, std::vector<Rect>& out) {
  const Rect overlap = piece.intersect(cover);
  if (overlap.empty()) {
    out.push_back(piece);
    return;
  }
  const auto keep = [&](Rect rect) {
    if (!negligible(rect)) out.push_back(rect);
  };
  // For a 100x100 piece at (0, 0) and an overlap of 50x40 at (20, 30), the bands are 100x30 above,
  // 100x30 below, 20x40 left and 30x40 right. The side bands span just the overlap's height, so no
  // area is kept twice.
  keep({piece.x, piece.y, piece.width, overlap.y - piece.y});
  keep({piece.x, overlap.bottom(), piece.width, piece.bottom() - overlap.bottom()});
  keep({piece.x, overlap.y, overlap.x - piece.x, overlap.height});
  keep({overlap.right(), overlap.y, piece.right() - overlap.right(), overlap.height});
}

}  // namespace

bool fully_covered(const Rect& target, std::span<const Rect> covers) {
  // A target that is itself a sliver is never reported as covered, though leftover slivers are
  // ignored.
  if (negligible(target)) return false;
  std::vector<Rect> remaining{target};
  std::vector<Rect> next;
  for (const Rect& cover : covers) {
    next.clear();
    for (const Rect& piece : remaining) subtract(piece, cover, next);
    remaining.swap(next);
    if (remaining.empty()) return true;
  }
  return false;
}

}  // namespace qm::browser_agent::dom
