// The arrangement's tolerances are distances in metres: they hold at every size of drawing,
// every segment length and every distance from the origin.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kernel/sketch/sketch.hpp"
#include "kernel/sketch_helpers.hpp"

namespace zuv::kernel::test {
namespace {

double region_area(const Sketch& s, const SketchRegion& r) {
  return geom2d::signed_area_on_plane(positions(s, r.outer), s.plane.normal);
}

// A segment across a square whose ends stop short of (or overshoot) the square's sides by
// `gap`: below the point tolerance it splits the square, above it it does not, whatever the
// square's size.
TEST(SketchTolerance, LineEndsNearASideSnapByDistance) {
  struct Case {
    double side;
    double gap;  // positive: short of the sides; negative: beyond them
    std::size_t regions;
  };
  const Case cases[] = {
      {0.1, 1e-10, 2},  {0.1, 3e-10, 2}, {0.1, 5e-10, 2},   {0.1, -3e-10, 2}, {0.1, 2e-9, 1},
      {10.0, 5e-10, 2}, {10.0, 2e-9, 1}, {10.0, -5e-10, 2}, {1e-4, 5e-10, 2}, {1e-4, 2e-9, 1},
  };
  for (const Case& c : cases) {
    Sketch s = xy_sketch();
    ring(s, rect(0, 0, c.side, c.side));
    seg(s, P(c.side * 0.5, c.gap), P(c.side * 0.5, c.side - c.gap));
    EXPECT_EQ(s.regions.size(), c.regions) << c.side << " " << c.gap;
    expect_valid_sketch(s);
  }
}

// A line one ulp off a rectangle's side runs along that side: it shares the side's edge and
// never adds a second edge between the same two vertices.
TEST(SketchTolerance, OneUlpSkewSharesTheSide) {
  const double y = 0.1 + 0.2;  // 0.30000000000000004
  struct Case {
    Point3 a, b;
  };
  const Case cases[] = {
      {P(0, y), P(1, y)}, {P(-0.5, y), P(1.5, y)}, {P(0.25, y), P(0.75, y)},
      {P(1, y), P(0, y)}, {P(-1, y), P(0.5, y)},   {P(0.5, 0.3), P(2, y)},
  };
  for (const Case& c : cases) {
    Sketch s = xy_sketch();
    ring(s, rect(0, 0, 1, 0.3));
    seg(s, c.a, c.b);
    expect_valid_sketch(s);
    ASSERT_EQ(s.regions.size(), 1u);
    EXPECT_NEAR(region_area(s, (*s.regions.begin()).second), 0.3, 1e-12);
    // Drawn first, then the rectangle over it.
    Sketch t = xy_sketch();
    seg(t, c.a, c.b);
    ring(t, rect(0, 0, 1, 0.3));
    expect_valid_sketch(t);
    EXPECT_EQ(t.regions.size(), 1u);
  }
}

// Far from the origin (map-grid coordinates) regions keep their areas.
TEST(SketchTolerance, RegionsFarFromTheOrigin) {
  struct Case {
    double at, side;
  };
  const Case cases[] = {{5e6, 1e-3}, {1e8, 1.0}, {-3e7, 0.01}};
  for (const Case& c : cases) {
    Sketch s = xy_sketch();
    ring(s, rect(c.at, c.at, c.at + c.side, c.at + c.side));
    ASSERT_EQ(s.regions.size(), 1u) << c.at;
    const double expect = (c.at + c.side - c.at) * (c.at + c.side - c.at);
    EXPECT_NEAR(region_area(s, (*s.regions.begin()).second), expect, 1e-9 * expect) << c.at;
    // A smaller square inside is a hole of the larger one.
    const double q = c.side / 4;
    ring(s, rect(c.at + q, c.at + q, c.at + 2 * q, c.at + 2 * q));
    ASSERT_EQ(s.regions.size(), 2u) << c.at;
    std::size_t holes = 0;
    for (const auto& [key, r] : s.regions) holes += r.holes.size();
    EXPECT_EQ(holes, 1u) << c.at;
    expect_valid_sketch(s);
  }
}

// Random axis-aligned drawings on a grid (crossings, T-junctions, collinear overlaps), drawn
// once exactly and once with every input point moved by noise well below the tolerance: the
// two sketches have the same keys, the same edges and the same regions.
TEST(SketchTolerance, NoiseBelowTheToleranceKeepsEveryRegion) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coord(0, 4);
    std::uniform_real_distribution<double> noise(-2.5e-10, 2.5e-10);
    const double step = 0.05;
    Sketch exact = xy_sketch();
    Sketch noisy = xy_sketch();
    for (int k = 0; k < 14; ++k) {
      const bool horizontal = rng() % 2 == 0;
      const double fixed = coord(rng) * step;
      double lo = coord(rng) * step, hi = coord(rng) * step;
      if (lo == hi) continue;
      const Point3 a = horizontal ? P(lo, fixed) : P(fixed, lo);
      const Point3 b = horizontal ? P(hi, fixed) : P(fixed, hi);
      const Point3 an = P(a.x + noise(rng), a.y + noise(rng));
      const Point3 bn = P(b.x + noise(rng), b.y + noise(rng));
      auto re = exact.add_segment(a, b);
      auto rn = noisy.add_segment(an, bn);
      ASSERT_EQ(re.has_value(), rn.has_value()) << "seed " << seed;
      if (re) {
        ASSERT_EQ(*re, *rn) << "seed " << seed << " segment " << k;
      }
    }
    ASSERT_EQ(exact.vertices.key_list(), noisy.vertices.key_list()) << "seed " << seed;
    ASSERT_EQ(exact.edges, noisy.edges) << "seed " << seed;
    ASSERT_EQ(exact.regions, noisy.regions) << "seed " << seed;
    ASSERT_EQ(exact.islands, noisy.islands) << "seed " << seed;
    expect_valid_sketch(noisy);
  }
}

}  // namespace
}  // namespace zuv::kernel::test
