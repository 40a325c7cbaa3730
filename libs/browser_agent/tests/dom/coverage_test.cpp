/*
 * Checks the decision whether a set of rectangles hides a target completely. The covers count
 * together, so several partial ones can hide what none hides alone, while a remaining gap keeps
 * the target visible. Each case is run as a separate test named after its label.
 */
#include "dom/coverage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::browser_agent::dom {
namespace {

// Rectangles are x, y, width and height. The target {10, 10, 50, 20} spans x 10 to 60, so a cover
// ending at 35 leaves the right part visible until a second one covers 35 to 75. A seam from 50 to
// 50.5 still counts as covered.
struct CoverageCase {
  std::string label;
  Rect target;
  std::vector<Rect> covers;
  bool covered;
};

class Coverage : public ::testing::TestWithParam<CoverageCase> {};

TEST_P(Coverage, DecidesWhetherAnythingIsLeftVisible) {
  EXPECT_EQ(fully_covered(GetParam().target, GetParam().covers), GetParam().covered);
}

INSTANTIATE_TEST_SUITE_P(
    Rects, Coverage,
    ::testing::Values(CoverageCase{"no covers", {10, 10, 50, 20}, {}, false},
                      CoverageCase{"one cover larger than the target", {10, 10, 50, 20}, {{0, 0, 100, 100}}, true},
                      CoverageCase{"cover beside the target", {10, 10, 50, 20}, {{70, 10, 50, 20}}, false},
                      CoverageCase{"left half only", {10, 10, 50, 20}, {{0, 0, 35, 100}}, false},
                      CoverageCase{"two halves together", {10, 10, 50, 20}, {{0, 0, 35, 100}, {35, 0, 40, 100}}, true},
                      CoverageCase{"four quadrants", {0, 0, 100, 100},
                                   {{0, 0, 50, 50}, {50, 0, 50, 50}, {0, 50, 50, 50}, {50, 50, 50, 50}}, true},
                      CoverageCase{"a hole in the middle", {0, 0, 90, 90},
                                   {{0, 0, 90, 30}, {0, 60, 90, 30}, {0, 30, 30, 30}, {60, 30, 30, 30}}, false},
                      CoverageCase{"sub-pixel seam between covers", {0, 0, 100, 20}, {{0, 0, 50, 20}, {50.5, 0, 50, 20}},
                                   true},
                      CoverageCase{"empty target is never covered", {10, 10, 0, 0}, {{0, 0, 100, 100}}, false}),
    [](const auto& info) {
      std::string name;
      // GoogleTest allows only letters, digits and underscores in these names, so "sub-pixel seam"
      // becomes "sub_pixel_seam". The cast is needed because isalnum is undefined for negative
      // char values.
      for (const char c : info.param.label) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace qm::browser_agent::dom
