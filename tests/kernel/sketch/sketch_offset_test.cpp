// Offsetting a region's outline into its sketch: new edges, curve chains per arc, regions, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/sketch/sketch.hpp"
#include "kernel/sketch_helpers.hpp"

namespace zuv::kernel::test {
namespace {

/// Draws a circle of `facets` edges as one curve chain, the first facet starting at angle `start`.
SketchCurveId circle(Sketch& s, Point3 c, double r, int facets, double start = 0.0) {
  // Beginning a curve also makes it the sketch's current curve, and segments added from then on
  // are tagged with it.
  auto curve = s.begin_curve_with_kind(c, r, CurveKind::Circle);
  EXPECT_TRUE(curve);
  auto at = [&](int i) {
    const double a = start + 2 * std::numbers::pi * i / facets;
    return P(c.x + r * std::cos(a), c.y + r * std::sin(a));
  };
  // The last facet ends at at(0) itself, because the angle start + 2π can round to slightly
  // different coordinates.
  for (int i = 0; i < facets; ++i) seg(s, at(i), at(i + 1 == facets ? 0 : i + 1));
  // Without this reset, segments the caller draws later would join the circle's chain.
  s.current_curve.reset();
  return *curve;
}

// The caller must have drawn exactly one closed outline; another count is reported as a test
// failure.
SketchRegionId only_region(const Sketch& s) {
  EXPECT_EQ(s.regions.size(), 1u);
  return s.regions.key_list().front();
}

TEST(SketchOffset, SquareGrowsIntoARing) {
  Sketch s = xy_sketch();
  ring(s, rect(0, 0, 10, 10));
  const SketchRegionId square = only_region(s);
  auto got = s.offset_region(square, 1.0);
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->edges.size(), 4u);
  EXPECT_TRUE(got->curves.empty());
  ASSERT_EQ(got->regions_added.size(), 1u);
  EXPECT_TRUE(got->regions_removed.empty());
  // The new outline does not touch the old one, so the square keeps its key and also becomes the
  // hole of the new band.
  ASSERT_TRUE(s.regions.get(square));
  const SketchRegion& band = s.regions.at(got->regions_added[0]);
  ASSERT_EQ(band.holes.size(), 1u);
  // The outer cycle runs from -1 to 11 on both axes, so its area is 12 * 12 = 144 with the hole
  // not subtracted; the positive sign means counter-clockwise.
  EXPECT_EQ(geom2d::signed_area_on_plane(positions(s, band.outer), s.plane.normal), 144.0);
  for (SketchEdgeId e : got->edges) {
    const SketchEdge& edge = s.edges.at(e);
    const Point3 a = s.vertices.at(edge.from).position;
    const Point3 b = s.vertices.at(edge.to).position;
    EXPECT_TRUE(std::abs(a.x - b.x) == 12.0 || std::abs(a.y - b.y) == 12.0);
    EXPECT_FALSE(edge.curve);
  }
  expect_valid_sketch(s);
}

TEST(SketchOffset, CircleBecomesOneCurveChain) {
  // The ring's first point can fall mid-chain: starting angles move it around the circle.
  for (double start : {0.0, 0.3, 2.0}) {
    Sketch s = xy_sketch();
    circle(s, P(1, 1), 1.0, 48, start);
    auto got = s.offset_region(only_region(s), 1.0);
    ASSERT_TRUE(got) << got.error().debug();
    EXPECT_EQ(got->edges.size(), 48u);
    ASSERT_EQ(got->curves.size(), 1u);
    const auto& rec = s.curves.at(got->curves[0]);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->center, P(1, 1));
    EXPECT_EQ(rec->radius, 2.0);
    EXPECT_EQ(rec->kind, CurveKind::Circle);
    // A ring that starts mid-chain must not split the chain into two curves, so each new edge has
    // to name the same one.
    for (SketchEdgeId e : got->edges) EXPECT_EQ(s.edges.at(e).curve, got->curves[0]);
    expect_valid_sketch(s);
  }
}

TEST(SketchOffset, LineAndArcGiveOneCurvePerArc) {
  // A half disc: a 24-facet arc chain closed by its diameter.
  Sketch s = xy_sketch();
  auto curve = s.begin_curve_with_kind(P(0, 0), 2.0, CurveKind::Circle);
  ASSERT_TRUE(curve);
  for (int i = 0; i < 24; ++i) {
    const double a0 = std::numbers::pi * i / 24;
    const double a1 = std::numbers::pi * (i + 1) / 24;
    seg(s, P(2 * std::cos(a0), 2 * std::sin(a0)), P(2 * std::cos(a1), 2 * std::sin(a1)));
  }
  s.current_curve.reset();
  // The arc's last point has y = 2 sin π, about 2e-16 instead of 0, so the outline closes only
  // because segment ends snap to nearby vertices.
  seg(s, P(-2, 0), P(2, 0));
  auto got = s.offset_region(only_region(s), 0.5);
  ASSERT_TRUE(got) << got.error().debug();
  ASSERT_EQ(got->curves.size(), 1u);
  EXPECT_EQ(s.curves.at(got->curves[0])->radius, 2.5);
  // 24 arc facets plus the diameter make 25: the corners between line and arc gain no extra edges.
  EXPECT_EQ(got->edges.size(), 25u);
  expect_valid_sketch(s);
}

TEST(SketchOffset, RefusalsLeaveTheSketchAlone) {
  Sketch s = xy_sketch();
  ring(s, rect(0, 0, 10, 10));
  auto hole = rect(1, 1, 9, 9);
  ring(s, hole);
  // The band between the squares: shrinking it by 0.5 makes hole and boundary touch.
  SketchRegionId band{};
  // The sketch holds two regions, the band and the inner square, and only the band has a hole.
  for (const auto& [k, r] : s.regions) {
    if (!r.holes.empty()) band = k;
  }
  struct Case {
    const char* what;
    SketchRegionId region;
    double distance;
    SketchErrorKind error;
  };
  // At -0.5 the boundary shrinks to 0.5..9.5 and the hole grows from 1..9 to the same square; at
  // -5 the 10-wide boundary shrinks to nothing. NaN needs its own case because ordered comparisons
  // with it are false.
  const Case cases[] = {
      {"zero", band, 0.0, SketchErrorKind::OffsetTooSmall},
      {"tiny", band, -1e-10, SketchErrorKind::OffsetTooSmall},
      {"NaN", band, std::nan(""), SketchErrorKind::OffsetTooSmall},
      {"hole meets boundary", band, -0.5, SketchErrorKind::OffsetCollapsed},
      {"consumed", band, -5.0, SketchErrorKind::OffsetCollapsed},
      {"stale key", SketchRegionId{77, 1}, 1.0, SketchErrorKind::UnknownRegion},
  };
  // The cases share one sketch, so each refusal must leave it equal to this copy or the next case
  // starts from altered geometry.
  const Sketch before = s;
  for (const Case& c : cases) {
    auto got = s.offset_region(c.region, c.distance);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind, c.error) << c.what;
    EXPECT_TRUE(s == before) << c.what;
  }
}

}  // namespace
}  // namespace zuv::kernel::test
