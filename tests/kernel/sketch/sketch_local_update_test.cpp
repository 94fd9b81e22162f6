// The local region and island update of add_segment agrees with full recomputes.
#include <gtest/gtest.h>

#include <random>

#include "kernel/sketch/sketch.hpp"
#include "kernel/sketch_helpers.hpp"

namespace zuv::kernel::test {
namespace {

// Random drawings on a coarse grid make crossings, T-junctions, collinear overlaps, closed
// faces, holes, joins of islands and re-traced edges common. After every step the sketch
// drawn with the local update must equal, key for key, the one drawn with full recomputes.
TEST(SketchLocalUpdate, AgreesWithFullRecompute) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coord(0, 8);
    std::uniform_int_distribution<int> action(0, 19);
    Sketch fast = xy_sketch();
    Sketch full = xy_sketch();
    for (int step = 0; step < 60; ++step) {
      const int what = action(rng);
      if (what == 0 && !fast.edges.empty()) {
        // Deleting an edge goes through the full recompute on both sides.
        const auto keys = fast.edges.key_list();
        const SketchEdgeId k = keys[rng() % keys.size()];
        ASSERT_EQ(fast.remove_edge(k), full.remove_edge(k));
      } else if (what == 1) {
        ASSERT_EQ(fast.begin_curve_with_kind(P(4, 4), 3.0, CurveKind::Circle),
                  full.begin_curve_with_kind(P(4, 4), 3.0, CurveKind::Circle));
      } else if (what == 2) {
        fast.current_curve.reset();
        full.current_curve.reset();
      } else {
        const Point3 a = P(coord(rng) * 0.5, coord(rng) * 0.5);
        const Point3 b = P(coord(rng) * 0.5, coord(rng) * 0.5);
        auto rf = fast.add_segment(a, b);
        auto rr = full.add_segment_full_recompute(a, b);
        ASSERT_EQ(rf.has_value(), rr.has_value());
        if (rf) {
          ASSERT_EQ(*rf, *rr) << "seed " << seed << " step " << step;
        }
      }
      ASSERT_EQ(fast, full) << "seed " << seed << " step " << step;
    }
    // Segments through computed crossing points can run nearly collinear with existing edges;
    // the arrangement's fixed tolerances may then leave overlapping edges behind, so only the
    // agreement of the two paths is checked here, not the arrangement invariants.
  }
}

// Circles drawn facet by facet, then rectangles around them: most segments extend an open
// chain and must leave the regions alone; the closing ones must match the full recompute.
TEST(SketchLocalUpdate, CirclesAndRectangles) {
  Sketch fast = xy_sketch();
  Sketch full = xy_sketch();
  for (int i = 0; i < 6; ++i) {
    const double cx = (i % 3) * 2.0 + 1.0, cy = (i / 3) * 2.0 + 1.0;
    std::vector<Point3> pts;
    for (int k = 0; k < 24; ++k) {
      const double a = 2 * 3.141592653589793 * k / 24;
      pts.push_back(P(cx + 0.5 * std::cos(a), cy + 0.5 * std::sin(a)));
    }
    auto rect_pts = rect(cx - 0.8, cy - 0.8, cx + 0.8, cy + 0.8);
    for (const auto& ring_pts : {pts, rect_pts}) {
      for (std::size_t k = 0; k < ring_pts.size(); ++k) {
        const Point3 a = ring_pts[k], b = ring_pts[(k + 1) % ring_pts.size()];
        auto rf = fast.add_segment(a, b);
        auto rr = full.add_segment_full_recompute(a, b);
        ASSERT_TRUE(rf && rr);
        ASSERT_EQ(*rf, *rr);
      }
    }
    ASSERT_EQ(fast, full);
  }
  EXPECT_EQ(fast.regions.size(), 12u);
  EXPECT_EQ(fast.islands.size(), 12u);
}

}  // namespace
}  // namespace zuv::kernel::test
