// Ring offsets: moved edges, corners, arcs kept on their circles, trimmed arc vertices, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "kernel/geom/offset.hpp"
#include "kernel/sketch_helpers.hpp"

namespace zuv::kernel::test {
namespace {

using offset::offset_loop;
using offset::OffsetError;
using Claims = std::vector<std::optional<CurveGeom>>;

const Vec3 kUp{0, 0, 1};

void expect_points_near(const std::vector<Point3>& got, const std::vector<Point3>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-12) << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-12) << i;
    EXPECT_NEAR(got[i].z, want[i].z, 1e-12) << i;
  }
}

/// n points on the circle about c, counter-clockwise from angle `from` to `to` (both included).
std::vector<Point3> arc_points(Point3 c, double r, double from, double to, int facets) {
  std::vector<Point3> out;
  for (int i = 0; i <= facets; ++i) {
    const double a = from + (to - from) * i / facets;
    out.push_back(Point3{c.x + r * std::cos(a), c.y + r * std::sin(a), c.z});
  }
  return out;
}

TEST(OffsetLoop, SquareGrowsShrinksOrCollapses) {
  struct Case {
    double distance;
    std::optional<std::vector<Point3>> want;
  };
  const Case cases[] = {
      {1.0, rect(-1, -1, 11, 11)},
      {-1.0, rect(1, 1, 9, 9)},
      {-5.0, std::nullopt},
      {-7.0, std::nullopt},
  };
  const auto sq = rect(0, 0, 10, 10);
  for (const Case& c : cases) {
    auto got = offset_loop(sq, Claims(4), kUp, c.distance);
    if (c.want) {
      ASSERT_TRUE(got) << c.distance;
      expect_points_near(got->points, *c.want);
      EXPECT_EQ(got->curves, Claims(4));
    } else {
      ASSERT_FALSE(got) << c.distance;
      EXPECT_EQ(got.error(), OffsetError::Collapsed) << c.distance;
    }
  }
}

TEST(OffsetLoop, TooSmallDistances) {
  const auto sq = rect(0, 0, 10, 10);
  for (double d : {0.0, 5e-10, -1e-9, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    auto got = offset_loop(sq, Claims(4), kUp, d);
    ASSERT_FALSE(got) << d;
    EXPECT_EQ(got.error(), OffsetError::TooSmall) << d;
  }
  EXPECT_EQ(error_message(OffsetError::TooSmall), "offset distance is too small to produce a boundary");
}

TEST(OffsetLoop, DegenerateRingsCollapse) {
  const std::vector<Point3> two{P(0, 0), P(1, 0)};
  const std::vector<Point3> repeated{P(0, 0), P(1, 0), P(1, 0), P(0, 1)};
  // A corner of about 0.6 degrees: its image would run some 190 distances out.
  const std::vector<Point3> needle{P(0, 0), P(100, 0), P(0, 1)};
  for (const auto* ring : {&two, &repeated, &needle}) {
    auto got = offset_loop(*ring, Claims(ring->size()), kUp, 1.0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), OffsetError::Collapsed);
  }
}

TEST(OffsetLoop, CollinearEdgesShareOneImage) {
  const std::vector<Point3> ring{P(0, 0), P(5, 0), P(10, 0), P(10, 10), P(0, 10)};
  auto got = offset_loop(ring, Claims(5), kUp, 1.0);
  ASSERT_TRUE(got);
  expect_points_near(got->points, {P(-1, -1), P(5, -1), P(11, -1), P(11, 11), P(-1, 11)});
}

TEST(OffsetLoop, FullCircleKeepsItsClaim) {
  const Point3 c{2, 3, 0};
  auto pts = arc_points(c, 2.0, 0.0, 2 * std::numbers::pi, 24);
  pts.pop_back();
  const Claims claims(24, CurveGeom{c, 2.0});
  auto grown = offset_loop(pts, claims, kUp, 1.0);
  ASSERT_TRUE(grown);
  ASSERT_EQ(grown->points.size(), 24u);
  for (const auto& p : grown->points) EXPECT_NEAR(distance(p, c), 3.0, 1e-12);
  EXPECT_EQ(grown->curves, Claims(24, CurveGeom{c, 3.0}));

  auto gone = offset_loop(pts, claims, kUp, -2.0);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), OffsetError::Collapsed);
}

/// A ring of one arc (about the origin, radius 2, from −60° to 60° in eight facets) closed by
/// three straight edges through (−3, ±√3): the joins are not tangent.
struct ArcAndBox {
  std::vector<Point3> ring;
  Claims claims;
  ArcAndBox() {
    ring = arc_points(P(0, 0), 2.0, -std::numbers::pi / 3, std::numbers::pi / 3, 8);
    claims.assign(8, CurveGeom{P(0, 0), 2.0});
    const double y = ring.back().y;
    ring.push_back(P(-3, y));
    ring.push_back(P(-3, -y));
    claims.resize(11);
  }
};

TEST(OffsetLoop, ArcVerticesOverrunByCornersAreDropped) {
  const ArcAndBox shape;
  // Outward every arc vertex stays.
  auto out = offset_loop(shape.ring, shape.claims, kUp, 0.5);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->points.size(), 11u);
  // Inward by 1.2 the new corners sit at about ±41.7°: the arc vertices at ±45° go.
  auto in = offset_loop(shape.ring, shape.claims, kUp, -1.2);
  ASSERT_TRUE(in);
  ASSERT_EQ(in->points.size(), 9u);
  int arcs = 0;
  for (std::size_t i = 0; i < in->points.size(); ++i) {
    if (!in->curves[i]) continue;
    ++arcs;
    EXPECT_EQ(*in->curves[i], (CurveGeom{P(0, 0), 0.8}));
    EXPECT_NEAR(distance(in->points[i], P(0, 0)), 0.8, 1e-12);
    EXPECT_NEAR(distance(in->points[(i + 1) % 9], P(0, 0)), 0.8, 1e-12);
  }
  EXPECT_EQ(arcs, 6);
  const double corner_y = std::sqrt(3.0) - 1.2;
  EXPECT_NEAR(in->points[0].y, -corner_y, 1e-12);
  EXPECT_NEAR(in->points[0].x, std::sqrt(0.64 - corner_y * corner_y), 1e-12);
}

TEST(OffsetLoop, HolesShrinkAndTiltedPlanesWork) {
  // A clockwise hole shrinks for positive distances.
  auto hole = rect(4, 4, 6, 6);
  std::reverse(hole.begin(), hole.end());
  auto got = offset_loop(hole, Claims(4), kUp, 0.5);
  ASSERT_TRUE(got);
  auto want = rect(4.5, 4.5, 5.5, 5.5);
  std::reverse(want.begin(), want.end());
  expect_points_near(got->points, want);

  // The square on the plane x = 2 with normal +x: the result stays on that plane.
  const std::vector<Point3> tilted{{2, 0, 0}, {2, 4, 0}, {2, 4, 4}, {2, 0, 4}};
  auto t = offset_loop(tilted, Claims(4), Vec3{1, 0, 0}, 1.0);
  ASSERT_TRUE(t);
  expect_points_near(t->points, {{2, -1, -1}, {2, 5, -1}, {2, 5, 5}, {2, -1, 5}});
}

}  // namespace
}  // namespace zuv::kernel::test
