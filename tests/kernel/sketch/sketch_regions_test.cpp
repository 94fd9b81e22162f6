// Region tracing, region key diffs, holes and islands.
#include <gtest/gtest.h>

#include "kernel/sketch/sketch.hpp"
#include "kernel/sketch_helpers.hpp"

namespace zuv::kernel::test {
namespace {

using R = SketchRegionId;

std::vector<SketchEdgeId> island_edges(const SketchIsland& isl) { return {isl.edges.begin(), isl.edges.end()}; }

TEST(Regions, SquareDrawnEitherWayIsCounterClockwise) {
  for (bool reversed : {false, true}) {
    Sketch s = xy_sketch();
    auto pts = rect(0, 0, 2, 1);
    if (reversed) std::reverse(pts.begin(), pts.end());
    ring(s, pts);
    ASSERT_EQ(s.regions.size(), 1u);
    const auto& r = s.regions.at(key<R>(1));
    EXPECT_EQ(r.outer.size(), 4u);
    EXPECT_TRUE(r.holes.empty());
    EXPECT_DOUBLE_EQ(geom2d::signed_area_on_plane(positions(s, r.outer), s.plane.normal), 2.0);
    EXPECT_EQ(s.islands.size(), 1u);
    expect_valid_sketch(s);
  }
}

TEST(Regions, DiagonalSplitsASquareIntoTwoNewRegions) {
  Sketch s = xy_sketch();
  ring(s, rect(0, 0, 1, 1));
  auto r = seg(s, P(0, 0), P(1, 1));
  // New regions go in before the square's key is freed, so they never reuse its slot.
  EXPECT_EQ(r.regions_added, (std::vector{key<R>(2), key<R>(3)}));
  EXPECT_EQ(r.regions_removed, std::vector{key<R>(1)});
  ASSERT_EQ(s.regions.size(), 2u);
  for (auto k : r.regions_added) {
    EXPECT_EQ(s.regions.at(k).outer.size(), 3u);
    EXPECT_DOUBLE_EQ(geom2d::signed_area_on_plane(positions(s, s.regions.at(k).outer), s.plane.normal), 0.5);
  }
  // The next region reuses the freed slot.
  EXPECT_EQ(s.regions.next_key(), key<R>(1, 3));
  expect_valid_sketch(s);
}

TEST(Regions, DanglingEdgeFromACornerKeepsTheSquare) {
  Sketch s = xy_sketch();
  ring(s, rect(0, 0, 1, 1));
  const auto outer = s.regions.at(key<R>(1)).outer;
  auto r = seg(s, P(0, 0), P(0.4, 0.3));
  EXPECT_TRUE(r.regions_added.empty());
  EXPECT_TRUE(r.regions_removed.empty());
  ASSERT_EQ(s.regions.size(), 1u);
  const auto& now = s.regions.at(key<R>(1)).outer;
  ASSERT_EQ(now.size(), 4u);
  EXPECT_TRUE(std::is_permutation(now.begin(), now.end(), outer.begin()));
  expect_valid_sketch(s);
}

// Which face a closed outline becomes a hole of: regions are keyed 1, 2, … in the order their
// outlines close; `holes[k]` is region k+1's hole count and `hole_area[k]` the signed area of its
// first hole (0: none checked).
TEST(Regions, HolesGoToTheSmallestSurroundingFace) {
  struct Case {
    const char* name;
    std::vector<std::vector<Point3>> rings;
    std::vector<std::size_t> holes;
    std::vector<double> hole_area;
  };
  const Case cases[] = {
      {"nested squares", {rect(0, 0, 10, 10), rect(4, 4, 6, 6)}, {1, 0}, {-4.0, 0.0}},
      // Its outline is nearly as large as the outer square in absolute terms, yet it is no outside
      // of the largest drawing and must stay a hole.
      {"small hole drawn first", {rect(0.01, 0.01, 0.02, 0.02), rect(0, 0, 0.03, 0.03)}, {0, 1}, {0.0, -1e-4}},
      // A thin U around a larger square: the U's vertex average lies inside the square, but the U
      // is no hole of it.
      {"square in the notch of a U",
       {{P(0, 0), P(10, 0), P(10, 10), P(9.8, 10), P(9.8, 0.2), P(0.2, 0.2), P(0.2, 10), P(0, 10)}, rect(2, 2, 8, 8)},
       {0, 0},
       {0.0, 0.0}},
      {"three nested squares",
       {rect(0, 0, 20, 20), rect(5, 5, 15, 15), rect(9, 9, 11, 11)},
       {1, 1, 0},
       {-100.0, -4.0, 0.0}},
  };
  for (const Case& c : cases) {
    Sketch s = xy_sketch();
    std::vector<SegmentAdded> last;
    for (const auto& r : c.rings) last = ring(s, r);
    ASSERT_EQ(s.regions.size(), c.holes.size()) << c.name;
    // The last outline adds exactly its own region and removes none.
    EXPECT_EQ(last.back().regions_added, std::vector{key<R>(static_cast<std::uint32_t>(c.holes.size()))}) << c.name;
    EXPECT_TRUE(last.back().regions_removed.empty()) << c.name;
    EXPECT_EQ(s.islands.size(), c.rings.size()) << c.name;
    for (std::size_t k = 0; k < c.holes.size(); ++k) {
      const auto& region = s.regions.at(key<R>(static_cast<std::uint32_t>(k + 1)));
      ASSERT_EQ(region.holes.size(), c.holes[k]) << c.name << ", region " << k + 1;
      if (c.hole_area[k] != 0.0) {
        EXPECT_EQ(region.holes[0].size(), 4u) << c.name;
        EXPECT_NEAR(geom2d::signed_area_on_plane(positions(s, region.holes[0]), s.plane.normal), c.hole_area[k], 1e-12)
            << c.name << ", region " << k + 1;
      }
    }
    expect_valid_sketch(s);
  }
}

TEST(Regions, SquaresSideBySideHaveNoHoles) {
  Sketch s = xy_sketch();
  ring(s, rect(0, 0, 1, 1));
  ring(s, rect(2, 0, 3, 1));
  ASSERT_EQ(s.regions.size(), 2u);
  for (const auto& [k, r] : s.regions) EXPECT_TRUE(r.holes.empty());
  EXPECT_EQ(s.islands.size(), 2u);
}

TEST(Regions, OpenDrawingsGiveNoRegion) {
  Sketch s = xy_sketch();
  seg(s, P(0, 0), P(1, 0));
  seg(s, P(1, 0), P(1, 1));
  seg(s, P(1, 1), P(2, 1));  // polyline
  seg(s, P(5, 5), P(6, 5));
  seg(s, P(5, 5), P(5, 6));
  seg(s, P(5, 5), P(4, 4));  // tree
  EXPECT_TRUE(s.regions.empty());
  EXPECT_EQ(s.islands.size(), 2u);
  expect_valid_sketch(s);
}

TEST(Regions, NoEdgesRemovesEveryRegion) {
  Sketch s = xy_sketch();
  ring(s, rect(0, 0, 1, 1));
  s.edges = {};
  s.vertices = {};
  auto diff = s.recompute_regions_with_diff();
  s.recompute_islands();
  EXPECT_EQ(diff.regions_removed, std::vector{key<R>(1)});
  EXPECT_TRUE(diff.regions_added.empty());
  EXPECT_TRUE(s.regions.empty());
  EXPECT_TRUE(s.islands.empty());
}

TEST(Regions, SquareTouchingAtACornerMakesAPinchedOuterCycle) {
  Sketch s = xy_sketch();
  ring(s, rect(0, 0, 10, 10));
  ring(s, {P(0, 0), P(2, 1), P(1, 2)});
  ASSERT_EQ(s.regions.size(), 2u);
  // The big face's cycle passes twice through the shared corner: not a valid profile.
  EXPECT_FALSE(s.regions.contains(key<R>(1)));  // the big face's outer cycle changed
  std::size_t pinched = 0;
  for (const auto& [k, r] : s.regions) {
    if (r.outer.size() == 7u) ++pinched;
  }
  EXPECT_EQ(pinched, 1u);
  expect_valid_sketch(s);
}

TEST(Islands, JoiningKeepsTheKeyWithTheSmallerSmallestEdge) {
  Sketch s = xy_sketch();
  seg(s, P(0, 0), P(1, 0));  // edge 1, island 1
  seg(s, P(5, 0), P(6, 0));  // edge 2, island 2
  ASSERT_EQ(s.islands.size(), 2u);
  seg(s, P(1, 0), P(5, 0));
  ASSERT_EQ(s.islands.size(), 1u);
  const auto& only = s.islands.at(key<SketchIslandId>(1));
  EXPECT_EQ(island_edges(only), (std::vector{key<SketchEdgeId>(1), key<SketchEdgeId>(2), key<SketchEdgeId>(3)}));
  EXPECT_FALSE(s.islands.contains(key<SketchIslandId>(2)));
}

TEST(Islands, SplittingKeepsTheKeyWithTheSmallestEdge) {
  Sketch s = xy_sketch();
  seg(s, P(0, 0), P(1, 0));  // edge 1
  seg(s, P(1, 0), P(2, 0));  // edge 2
  seg(s, P(2, 0), P(3, 0));  // edge 3
  auto gone = s.remove_edge(key<SketchEdgeId>(2));
  ASSERT_TRUE(gone);
  ASSERT_EQ(s.islands.size(), 2u);
  EXPECT_EQ(island_edges(s.islands.at(key<SketchIslandId>(1))), std::vector{key<SketchEdgeId>(1)});
  EXPECT_EQ(island_edges(s.islands.at(key<SketchIslandId>(2))), std::vector{key<SketchEdgeId>(3)});
}

}  // namespace
}  // namespace zuv::kernel::test
