/*
 * Checks plane geometry done on 3D points, where a normal picks the plane and its positive side.
 * Small tables first fix the answers for axes, areas, point tests, segment contact and interior
 * points, with offsets on both sides of the tolerance. A randomised comparison then holds the ring
 * tests to plain pair loops. Those loops call segments_intersect themselves, so the comparison
 * relies on that function's own table.
 */
#include "kernel/geom/geom2d.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zuv::kernel::geom2d {
namespace {

const std::vector<Point3> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

TEST(Geom2d, PlaneAxes) {
  auto [u, v] = plane_axes({0, 0, 1});
  // The x and y parts of the normal tie at 0, so X is taken: n × X is (0, 1, 0), and n × u then
  // gives (-1, 0, 0).
  EXPECT_EQ(u, (Vec3{0, 1, 0}));
  EXPECT_EQ(v, (Vec3{-1, 0, 0}));
  // Ties go to X: u = n × X normalised.
  auto [u2, v2] = plane_axes({1, 1, 1});
  EXPECT_NEAR(u2.x, 0.0, 1e-15);
  EXPECT_NEAR(u2.y, 1 / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(u2.z, -1 / std::sqrt(2.0), 1e-15);
  // Right-handed with the normal, for any orientation.
  for (const Vec3& n : {Vec3{0, 0, -1}, Vec3{0, 3, 0}, Vec3{-2, 0.1, 0.3}}) {
    auto [a, b] = plane_axes(n);
    // The normals here are not unit length, so the triple product is divided by the length; 1 then
    // means right-handed and orthonormal whatever the scale.
    EXPECT_NEAR(a.cross(b).dot(n) / n.length(), 1.0, 1e-12);
  }
}

TEST(Geom2d, PlaneAxesRules) {
  // Each rule's first axis for the z normal, and right-handed orthonormal bases for any unit
  // normal, including normals near the x axis where the two world-axis rules switch to y.
  struct Case {
    BasisRule rule;
    Vec3 u_for_z;
  };
  // For the z normal the rules give n × X, X itself and X × n, so the first and last differ only
  // in sign.
  for (const Case& c : {Case{BasisRule::LeastAxis, {0, 1, 0}}, Case{BasisRule::ProjectedX, {1, 0, 0}},
                        Case{BasisRule::CrossedX, {0, -1, 0}}}) {
    EXPECT_EQ(plane_axes({0, 0, 1}, c.rule).first, c.u_for_z);
    for (const Vec3& raw : {Vec3{1, 0, 0}, Vec3{-1, 0.2, 0}, Vec3{0.3, -0.4, 0.5}, Vec3{0, 0, -1}}) {
      const Vec3 n = *raw.normalized();
      const auto [u, v] = plane_axes(n, c.rule);
      EXPECT_NEAR(u.length(), 1.0, 1e-15);
      EXPECT_NEAR(u.dot(n), 0.0, 1e-15);
      EXPECT_NEAR(u.cross(v).dot(n), 1.0, 1e-15);
    }
  }
}

TEST(Geom2d, PointInsidePolygonAndArea) {
  EXPECT_TRUE(point_inside_polygon({0.5, 0.5, 0}, kSquare, {0, 0, 1}));
  EXPECT_FALSE(point_inside_polygon({1.5, 0.5, 0}, kSquare, {0, 0, 1}));
  EXPECT_FALSE(point_inside_polygon({0.5, 0.5, 0}, {}, {0, 0, 1}));
  // Works in a vertical plane too.
  const std::vector<Point3> wall = {{0, 0, 0}, {0, 2, 0}, {0, 2, 2}, {0, 0, 2}};
  EXPECT_TRUE(point_inside_polygon({0, 1, 1}, wall, {1, 0, 0}));
  EXPECT_FALSE(point_inside_polygon({0, 3, 1}, wall, {1, 0, 0}));

  EXPECT_DOUBLE_EQ(signed_area_on_plane(kSquare, {0, 0, 1}), 1.0);
  // Seen from the opposite normal the same ring runs clockwise, so the area keeps its size and
  // changes sign.
  EXPECT_DOUBLE_EQ(signed_area_on_plane(kSquare, {0, 0, -1}), -1.0);
  EXPECT_EQ(signed_area_on_plane({}, {0, 0, 1}), 0.0);
}

TEST(Geom2d, SegmentsIntersect) {
  struct Case {
    const char* name;
    Point3 p1, p2, q1, q2;
    bool hit;
  };
  const Case cases[] = {
      {"end to end", {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 1, 0}, true},
      {"collinear overlap", {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0}, true},
      {"parallel 2e-9 apart", {0, 0, 0}, {1, 0, 0}, {0, 2e-9, 0}, {1, 2e-9, 0}, false},
      {"right-angle cross", {0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {1, 1, 0}, true},
      {"disjoint", {0, 0, 0}, {1, 0, 0}, {2, -1, 0}, {2, 1, 0}, false},
      {"collinear apart", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, false},
      {"T touch", {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, 1, 0}, true},
      {"vertical plane cross", {0, 0, 0}, {0, 2, 2}, {0, 0, 2}, {0, 2, 0}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segments_intersect(c.p1, c.p2, c.q1, c.q2), c.hit) << c.name;
    // Contact must not depend on which segment comes first.
    EXPECT_EQ(segments_intersect(c.q1, c.q2, c.p1, c.p2), c.hit) << c.name << " (swapped)";
  }
}

TEST(Geom2d, SimpleRingsAndContact) {
  // The first edge, (0,0) to (1,1), and the third, (1,0) to (0,1), cross at (0.5, 0.5).
  const std::vector<Point3> bowtie = {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<Point3> tri = {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}};
  EXPECT_FALSE(polygon_is_simple(bowtie));
  EXPECT_TRUE(polygon_is_simple(kSquare));
  // In a triangle any two edges share a corner, so sharing a corner must not count as
  // self-contact.
  EXPECT_TRUE(polygon_is_simple(tri));
  const std::vector<Point3> inner = {{0.25, 0.25, 0}, {0.75, 0.25, 0}, {0.75, 0.75, 0}, {0.25, 0.75, 0}};
  const std::vector<Point3> corner = {{0, 0, 0}, {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0}};
  // Only boundaries matter: this ring lies wholly inside the square and still makes no contact,
  // while the next one touches at the single point (0, 0).
  EXPECT_FALSE(boundaries_contact(kSquare, inner));
  EXPECT_TRUE(boundaries_contact(kSquare, corner));
}

TEST(Geom2d, CrossZOnSegmentNearSegment) {
  EXPECT_GT(cross_z({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 0.0);
  EXPECT_LT(cross_z({0, 0, 0}, {1, 0, 0}, {0, -1, 0}), 0.0);
  EXPECT_GT(cross_z({0, 0, 0}, {0, 1, 0}, {0, 0, 1}), 0.0);  // x component in the y-z plane
  // This point is about 0.35 away from the diagonal and still passes, so the function checks
  // coordinate ranges only. Collinearity has to be established separately.
  EXPECT_TRUE(on_segment({0, 0, 0}, {1, 1, 0}, {1 + 5e-10, 0.5, 0}));
  EXPECT_FALSE(on_segment({0, 0, 0}, {1, 1, 0}, {1 + 2e-9, 0.5, 0}));

  EXPECT_TRUE(point_near_segment({0.5, 5e-10, 0}, {0, 0, 0}, {1, 0, 0}));
  EXPECT_FALSE(point_near_segment({0.5, 2e-9, 0}, {0, 0, 0}, {1, 0, 0}));
  // A segment of zero length is measured as a point, with the same tolerance as a real one.
  EXPECT_TRUE(point_near_segment({2, 5e-10, 0}, {2, 0, 0}, {2, 0, 0}));
  EXPECT_FALSE(point_near_segment({2, 2e-9, 0}, {2, 0, 0}, {2, 0, 0}));
  // The point is on the segment's line but 0.5 past its end, so distance to the line alone is not
  // enough.
  EXPECT_FALSE(point_near_segment({1.5, 0, 0}, {0, 0, 0}, {1, 0, 0}));
}

TEST(Geom2d, InteriorPointOfLoops) {
  const std::vector<Point3> outer = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  const std::vector<std::vector<Point3>> holes = {{{4, 4, 0}, {4, 6, 0}, {6, 6, 0}, {6, 4, 0}}};
  const Plane plane{{0, 0, 1}, 0};
  auto p = interior_point_of_loops(outer, holes, plane);
  ASSERT_TRUE(p);
  // Along y = 5 the hole covers x from 4 to 6, which leaves the gaps 0 to 4 and 6 to 10. They are
  // equally wide, so expecting 8, the middle of the second, also fixes how the tie is broken.
  EXPECT_EQ(*p, (Point3{8, 5, 0}));
  // The result is strictly inside the outer ring and outside the hole.
  EXPECT_TRUE(point_inside_polygon(*p, outer, plane.normal));
  EXPECT_FALSE(point_inside_polygon(*p, holes[0], plane.normal));
  EXPECT_FALSE(interior_point_of_loops(std::vector<Point3>{{0, 0, 0}, {1, 0, 0}}, {}, plane));
  // A ring flat in the scan direction has no gap.
  EXPECT_FALSE(interior_point_of_loops(std::vector<Point3>{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, {}, plane));
}

}  // namespace
}  // namespace zuv::kernel::geom2d

namespace zuv::kernel::geom2d {
namespace {

// Long rings take a pruned path; it must answer exactly as the plain pair loops do.
bool plain_simple(const std::vector<Point3>& r) {
  const std::size_t n = r.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Starting at i + 2 skips the next edge, which always touches edge i at their shared corner.
    for (std::size_t j = i + 2; j < n; ++j) {
      // The last edge ends at r[0], where edge 0 begins, so these two are neighbours as well.
      // Without this skip every ring would count as not simple.
      if (i == 0 && j == n - 1) continue;
      if (segments_intersect(r[i], r[(i + 1) % n], r[j], r[(j + 1) % n])) return false;
    }
  }
  return true;
}

// The edges come from two different rings, so no pair is skipped. If either ring is empty the
// answer is false, and the remainder by its size is never evaluated.
bool plain_contact(const std::vector<Point3>& a, const std::vector<Point3>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (segments_intersect(a[i], a[(i + 1) % a.size()], b[j], b[(j + 1) % b.size()])) return true;
    }
  }
  return false;
}

TEST(Geom2d, LongRingsAnswerAsThePlainLoops) {
  // The fixed seed repeats the same rings on each run with one standard library. Distributions may
  // differ between libraries, so the counts at the end are checked against wide limits, not exact
  // values.
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Star-shaped rings (simple), rings with a few jittered points (often not simple), rings
  // snapped to a coarse grid (touching and collinear edges), in a tilted plane.
  auto ring = [&](std::size_t n, double jitter, double grid, double cx) {
    std::vector<Point3> r;
    for (std::size_t i = 0; i < n; ++i) {
      const double a = 2 * 3.141592653589793 * static_cast<double>(i) / static_cast<double>(n);
      double rad = 1.0 + 0.3 * unit(rng);
      // The base radius lies between 1.0 and 1.3 and a jittered one between about 0.2 and 2.86,
      // enough for a spike to cut across other edges or reach the second ring.
      if (unit(rng) < jitter) rad *= 0.2 + 2 * unit(rng);
      double x = cx + rad * std::cos(a), y = rad * std::sin(a);
      if (grid > 0) x = std::round(x / grid) * grid, y = std::round(y / grid) * grid;
      // z is computed after the snapping, so the points stay on the plane z = x / 2.
      r.push_back({x, y, 0.5 * x});
    }
    return r;
  };
  int simple = 0, touching = 0;
  for (int k = 0; k < 60; ++k) {
    const std::size_t n = 40 + static_cast<std::size_t>(unit(rng) * 160);
    const double jitter = k % 3 == 0 ? 0.0 : 0.05;
    const double grid = k % 4 == 0 ? 0.1 : 0.0;
    const auto a = ring(n, jitter, grid, 0.0);
    // At 0.3 the two rings overlap. At 3.5 rings without jitter stay apart, as their radii add up
    // to at most about 2.6, while a jittered spike may still bridge the gap.
    const auto b = ring(n / 2 + 3, jitter, grid, k % 2 == 0 ? 0.3 : 3.5);
    EXPECT_EQ(polygon_is_simple(a), plain_simple(a)) << k;
    EXPECT_EQ(boundaries_contact(a, b), plain_contact(a, b)) << k;
    simple += plain_simple(a);
    touching += plain_contact(a, b);
  }
  // Both answers occur, so both paths of each test were compared.
  EXPECT_GT(simple, 5);
  EXPECT_LT(simple, 55);
  EXPECT_GT(touching, 5);
  EXPECT_LT(touching, 55);
}

}  // namespace
}  // namespace zuv::kernel::geom2d
