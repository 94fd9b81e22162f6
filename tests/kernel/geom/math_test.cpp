/*
 * Checks planes, the scaled local frame, vector arithmetic and the text form of numbers. A plane
 * holds points p with normal · p = d for a unit normal, and building one from too little data
 * returns an error value. Far from the origin doubles round more coarsely than the point
 * tolerance, so the plane test widens its allowance there, and the frame moves coordinates into a
 * range where the tolerance is meaningful again.
 */
#include "kernel/geom/math.hpp"
#include "kernel/geom/local_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zuv::kernel {
namespace {

// No points, two points and three points on one line all span no area, so there is no normal to
// take.
TEST(Plane, FromPolygonDegenerateInputs) {
  const std::vector<std::vector<Point3>> cases = {
      {},
      {{0, 0, 0}, {1, 0, 0}},
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
  };
  for (const auto& pts : cases) {
    auto p = Plane::from_polygon(pts);
    ASSERT_FALSE(p.has_value()) << pts.size();
    EXPECT_EQ(p.error(), MathError::DegeneratePlane);
  }
}

TEST(Plane, FromPolygonSquares) {
  struct Case {
    std::vector<Point3> pts;
    Vec3 normal;
    double d;
  };
  // The winding sets the normal and d follows it: the square at z = 2 gives d = 2 when
  // counter-clockwise from above, and normal -z with d = -2 when reversed.
  const Case cases[] = {
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 0, 1}, 0},
      {{{0, 0, 2}, {1, 0, 2}, {1, 1, 2}, {0, 1, 2}}, {0, 0, 1}, 2},
      {{{0, 1, 2}, {1, 1, 2}, {1, 0, 2}, {0, 0, 2}}, {0, 0, -1}, -2},
  };
  for (const Case& c : cases) {
    auto p = Plane::from_polygon(c.pts);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->normal, c.normal);
    EXPECT_DOUBLE_EQ(p->d, c.d);
  }
}

TEST(Plane, RepeatedPointWeighsTwiceInTheMean) {
  // Tilted triangle: the mean moves with the repeated point but stays on the plane.
  const std::vector<Point3> tri = {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}};
  const std::vector<Point3> rep = {{0, 0, 0}, {0, 0, 0}, {1, 0, 1}, {0, 1, 0}};
  auto a = Plane::from_polygon(tri), b = Plane::from_polygon(rep);
  ASSERT_TRUE(a && b);
  // The repeated point adds an edge of zero length, which contributes nothing to the normal. The
  // mean moves from 1/3 to 1/4 in each coordinate, but both means satisfy z = x, so d stays 0.
  EXPECT_NEAR(a->normal.x, b->normal.x, 1e-15);
  EXPECT_NEAR(a->normal.z, b->normal.z, 1e-15);
  EXPECT_NEAR(a->d, b->d, 1e-15);
}

TEST(Plane, FromPointNormal) {
  auto p = Plane::from_point_normal({1, 2, 3}, {0, 0, 5});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->normal, (Vec3{0, 0, 1}));
  // d is taken with the unit normal; with the given length of 5 it would be 15.
  EXPECT_EQ(p->d, 3.0);
  // A normal this short is refused, not scaled up to unit length.
  auto bad = Plane::from_point_normal({0, 0, 0}, {1e-13, 0, 0});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), MathError::DegenerateVector);
  EXPECT_EQ(error_name(bad.error()), "DegenerateVector");
  EXPECT_EQ(error_debug(MathError::DegeneratePlane), "DegeneratePlane");
}

TEST(Plane, HoldsPointsWithinTheToleranceOrTheirRounding) {
  // Within about 70 km of the origin the point tolerance decides; farther out the rounding of
  // the coordinates read, 2^-46 of their magnitude, where that is coarser.
  const Vec3 n = Vec3{1, 2, 3} / std::sqrt(14.0);
  struct Case {
    Point3 on;
    double off;
    bool held;
  };
  // At 5e4 the rounding is about 7e-10, so the tolerance near 1e-9 still decides. At 1e7 it is
  // about 1.4e-7, which admits 5e-9 and rejects 2e-7.
  const Case cases[] = {
      {{0, 0, 0}, 0.9e-9, true},      {{0, 0, 0}, 1.1e-9, false},  {{5e4, 5e4, 0}, 0.9e-9, true},
      {{5e4, 5e4, 0}, 1.1e-9, false}, {{1e7, 1e7, 0}, 5e-9, true}, {{1e7, 1e7, 0}, 2e-7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on.debug() + " " + std::to_string(c.off));
    const Plane plane{n, n.dot(c.on.to_vec())};
    EXPECT_EQ(plane.holds(c.on + n * c.off), c.held);
  }
  // An allowance that grows with the coordinates would be infinite here too, so an infinite point
  // has to be refused in its own right.
  EXPECT_FALSE((Plane{{1, 0, 0}, 0}).holds({std::numeric_limits<double>::infinity(), 0, 0}));
  EXPECT_FALSE((Plane{{1, 0, 0}, 0}).holds({0, std::numeric_limits<double>::quiet_NaN(), 0}));
}

TEST(LocalFrame, OnlyWhereCoordinatesRoundByMoreThanTheTolerance) {
  auto box = [](Point3 lo, Point3 hi) {
    Aabb3 b;
    b.add(lo);
    b.add(hi);
    return b;
  };
  // 7e4 · 2^-46 is just under 1e-9, so no frame is needed; the first size in the loop, 8e4, gives
  // about 1.14e-9 and needs one.
  EXPECT_FALSE(LocalFrame::around(box({-7e4, 0, 0}, {0, 7e4, 1})).has_value());
  EXPECT_FALSE(LocalFrame::around(Aabb3{}).has_value());
  EXPECT_FALSE(LocalFrame::around(box({0, 0, 0}, {std::numeric_limits<double>::infinity(), 0, 0})).has_value());
  for (const double m : {8e4, 1e6, 5e6, 1e7, 1e8, 1e15}) {
    SCOPED_TRACE(m);
    const auto frame = LocalFrame::around(box({m, m / 3, -2}, {m + 10.5, m / 3 + 4, 3}));
    ASSERT_TRUE(frame.has_value());
    // A power of two; the point tolerance in the frame stands for less than the coordinates'
    // rounding, at least half of it.
    EXPECT_EQ(std::exp2(std::round(std::log2(frame->scale))), frame->scale);
    const double rounding = tol::ROUNDING_REL * frame->magnitude;
    // For m = 1e7 the rounding is about 1.42e-7, so one local unit stands for 128 world units:
    // 1.28e-7 is below the rounding and twice that is above it.
    EXPECT_LT(frame->to_world(tol::POINT_MERGE), rounding);
    EXPECT_GE(2.0 * frame->to_world(tol::POINT_MERGE), rounding);
    // The world tolerance is finer than the rounding here, so it is raised to the rounding before
    // it is scaled.
    EXPECT_EQ(frame->tolerance_to_local(tol::POINT_MERGE), frame->to_local(rounding));
    // Points and planes go there and back; points exactly.
    const Point3 p{m + 10.25, m / 3 + 1.5, 0.125};
    // Exact equality depends on the scale being a power of two, which changes only the exponent
    // and loses no digits.
    EXPECT_EQ(frame->to_world(frame->to_local(p)), p);
    const Plane plane{Vec3{1, 2, 3} / std::sqrt(14.0), 0};
    const Plane far{plane.normal, plane.normal.dot(p.to_vec())};
    EXPECT_NEAR(frame->to_local(far).signed_distance(frame->to_local(p)), 0.0, tol::POINT_MERGE);
    // The offset of a far plane is about as large as the coordinates, so its return trip is held
    // to their rounding and not to the point tolerance.
    EXPECT_NEAR(frame->to_world(frame->to_local(far)).d, far.d, rounding);
  }
}

TEST(Vec3, NormalizedAndArithmetic) {
  EXPECT_EQ(*(Vec3{0, 3, 4}).normalized(), (Vec3{0, 0.6, 0.8}));
  EXPECT_FALSE((Vec3{0, 0, 0}).normalized());
  EXPECT_EQ((Vec3{1, 0, 0}).cross({0, 1, 0}), (Vec3{0, 0, 1}));
  EXPECT_EQ((Point3{1, 2, 3} - Point3{0, 0, 1}), (Vec3{1, 2, 2}));
  EXPECT_EQ((Point3{1, 2, 3} + Vec3{1, 1, 1}), (Point3{2, 3, 4}));
  EXPECT_DOUBLE_EQ(distance({0, 0, 0}, {3, 4, 0}), 5.0);
}

TEST(DebugText, PointsVectorsAndNumbers) {
  EXPECT_EQ((Point3{1, 2, 3}).debug(), "Point3 { x: 1.0, y: 2.0, z: 3.0 }");
  EXPECT_EQ((Vec3{-0.5, 0, 1e-20}).debug(), "Vec3 { x: -0.5, y: 0.0, z: 1e-20 }");
  struct Case {
    double v;
    const char* text;
  };
  // Whole numbers keep ".0" and negative zero keeps its sign. 123456 and 1e-4 are written out,
  // while 1e16 and 1.5e-5 switch to an exponent.
  const Case cases[] = {
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456.0, "123456.0"},
      {1e-4, "0.0001"},
      {1.5e-5, "1.5e-5"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_f64(c.v), c.text) << c.text;
}

}  // namespace
}  // namespace zuv::kernel
