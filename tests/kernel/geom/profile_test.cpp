// Profile validation and the profiles of sketch regions.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/geom/profile.hpp"
#include "kernel/sketch/sketch.hpp"
#include "kernel/sketch_helpers.hpp"

namespace zuv::kernel::test {
namespace {

const Plane kXY{Vec3{0, 0, 1}, 0.0};

// The ring is taken by value, so the caller's copy keeps its order. Reversing turns a
// counter-clockwise outline into the clockwise winding that holes need.
std::vector<Point3> reversed(std::vector<Point3> r) {
  std::reverse(r.begin(), r.end());
  return r;
}

TEST(ProfileMake, ChecksInOrder) {
  struct Case {
    const char* what;
    std::vector<Point3> outer;
    std::vector<std::vector<Point3>> holes;
    std::optional<ProfileError> error;
  };
  const auto sq = rect(0, 0, 10, 10);
  // Where a ring breaks several rules, the expected error fixes which check comes first: the bow
  // tie has zero signed area, yet it reports SelfIntersecting and not Winding. Rings close by
  // themselves, so repeating the first point at the end makes an edge of zero length. Containment
  // also applies between holes, which is why the nested pair fails although both lie inside the
  // square.
  const Case cases[] = {
      {"ccw square", sq, {}, std::nullopt},
      {"cw square", reversed(sq), {}, ProfileError::Winding},
      {"two points", {P(0, 0), P(1, 0)}, {}, ProfileError::TooFewPoints},
      {"hole of two points", sq, {{P(1, 1), P(2, 2)}}, ProfileError::TooFewPoints},
      {"point 2e-9 off", {P(0, 0), P(1, 0), Point3{0, 1, 2e-9}}, {}, ProfileError::OffPlane},
      {"NaN point", {P(0, 0), P(1, 0), Point3{NAN, 1, 0}}, {}, ProfileError::OffPlane},
      {"repeated point", {P(0, 0), P(1, 0), P(1, 0), P(0, 1)}, {}, ProfileError::DegenerateEdge},
      {"last equals first", {P(0, 0), P(1, 0), P(0, 1), P(0, 0)}, {}, ProfileError::DegenerateEdge},
      {"bow tie", {P(0, 0), P(1, 1), P(1, 0), P(0, 1)}, {}, ProfileError::SelfIntersecting},
      {"hole inside", sq, {reversed(rect(4, 4, 6, 6))}, std::nullopt},
      {"hole sharing a corner", sq, {reversed(rect(0, 0, 2, 2))}, ProfileError::SelfIntersecting},
      {"hole wound ccw", sq, {rect(4, 4, 6, 6)}, ProfileError::Winding},
      {"hole outside", sq, {reversed(rect(20, 20, 22, 22))}, ProfileError::HoleContainment},
      {"nested holes", sq, {reversed(rect(2, 2, 8, 8)), reversed(rect(4, 4, 6, 6))}, ProfileError::HoleContainment},
  };
  for (const Case& c : cases) {
    auto p = Profile::make(kXY, c.outer, c.holes);
    if (!c.error) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a profile that was built.
      ASSERT_TRUE(p) << c.what << ": " << error_name(p.error());
      EXPECT_EQ(p->outer, c.outer);
      EXPECT_EQ(p->holes, c.holes);
      // Profiles made from bare points have empty claim lists, unlike sketch profiles, which carry
      // one entry per edge.
      EXPECT_TRUE(p->outer_curves.empty());
      EXPECT_TRUE(p->holes_curves.empty());
      EXPECT_EQ(p->plane, kXY);
    } else {
      ASSERT_FALSE(p) << c.what;
      EXPECT_EQ(p.error(), *c.error) << c.what << ": " << error_name(p.error());
    }
  }
}

TEST(ProfileMake, DegenerateCheck) {
  EXPECT_FALSE(profile_check_degenerate(std::vector<Point3>{}));
  // The short edge is the closing one, 5e-10 from the last point back to the first. The next case
  // is just as collinear but closes over 2e-9 and passes, so the check looks at edge lengths and
  // not at area.
  EXPECT_TRUE(profile_check_degenerate(std::vector<Point3>{P(0, 0), P(1, 0), P(5e-10, 0)}));
  EXPECT_FALSE(profile_check_degenerate(std::vector<Point3>{P(0, 0), P(1, 0), P(2e-9, 0)}));
}

/// Draws a circle of n facets as the drawing commands do.
void circle(Sketch& s, Point3 c, double r, int n, CurveKind kind) {
  // Edges drawn while a curve is current take its claim, so the curve must begin before the ring
  // is drawn and be reset afterwards, or later edges would take it too. A failed ASSERT leaves
  // only this helper, not the calling test.
  ASSERT_TRUE(s.begin_curve_with_kind(c, r, kind));
  std::vector<Point3> pts;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    pts.push_back(Point3{c.x + r * std::cos(a), c.y + r * std::sin(a), 0});
  }
  ring(s, pts);
  s.current_curve.reset();
}

TEST(SketchProfile, CircleCarriesItsClaims) {
  Sketch s = xy_sketch();
  circle(s, P(1, 2), 0.5, 48, CurveKind::Circle);
  ASSERT_EQ(s.regions.size(), 1u);
  auto p = s.profile(s.regions.key_list()[0]);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->outer.size(), 48u);
  ASSERT_EQ(p->outer_curves.size(), 48u);
  for (const auto& c : p->outer_curves) EXPECT_EQ(c, (CurveGeom{P(1, 2), 0.5}));
  EXPECT_TRUE(p->holes_curves.empty());
}

TEST(SketchProfile, PolygonCarriesNoClaims) {
  Sketch s = xy_sketch();
  circle(s, P(0, 0), 1.0, 6, CurveKind::Polygon);
  auto p = s.profile(s.regions.key_list()[0]);
  ASSERT_TRUE(p);
  // The list still has one entry per edge; for a polygon the entries are merely empty.
  ASSERT_EQ(p->outer_curves.size(), 6u);
  for (const auto& c : p->outer_curves) EXPECT_FALSE(c);
}

TEST(SketchProfile, ArcAndChord) {
  Sketch s = xy_sketch();
  ASSERT_TRUE(s.begin_curve_with_kind(P(0, 0), 1.0, CurveKind::Circle));
  const int n = 8;
  for (int i = 0; i < n; ++i) {
    const double a0 = std::numbers::pi * i / n, a1 = std::numbers::pi * (i + 1) / n;
    seg(s, Point3{std::cos(a0), std::sin(a0), 0}, Point3{std::cos(a1), std::sin(a1), 0});
  }
  s.current_curve.reset();
  // The chord is drawn after the reset and so carries no claim: eight arc facets and one chord
  // make nine edges with exactly one empty entry.
  seg(s, P(-1, 0), P(1, 0));
  auto p = s.profile(s.regions.key_list()[0]);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->outer_curves.size(), 9u);
  EXPECT_EQ(std::count(p->outer_curves.begin(), p->outer_curves.end(), std::nullopt), 1);
}

TEST(SketchProfile, HoleClaimsAndRefusals) {
  Sketch s = xy_sketch();
  ring(s, rect(-5, -5, 5, 5));
  circle(s, P(0, 0), 1.0, 24, CurveKind::Circle);
  // This id names the square, which was drawn first: its four outer edges carry no claim, and the
  // circle appears as its only hole.
  auto p = s.profile(SketchRegionId{1, 1});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->outer_curves, std::vector<std::optional<CurveGeom>>(4));
  ASSERT_EQ(p->holes_curves.size(), 1u);
  EXPECT_EQ(p->holes_curves[0], std::vector<std::optional<CurveGeom>>(24, CurveGeom{P(0, 0), 1.0}));
  EXPECT_EQ(s.profile(SketchRegionId{7, 1}).error(), SketchError(SketchErrorKind::UnknownRegion));

  // A triangle inside a square touching it at one corner: the square's face passes twice
  // through that corner.
  Sketch t = xy_sketch();
  ring(t, rect(0, 0, 10, 10));
  ring(t, {P(0, 0), P(2, 1), P(1, 2)});
  std::size_t malformed = 0;
  for (auto k : t.regions.key_list()) {
    if (auto q = t.profile(k); !q) {
      EXPECT_EQ(q.error(), SketchError(SketchErrorKind::MalformedRegion));
      ++malformed;
    }
  }
  // The triangle's own face visits each corner once and still yields a profile, so only the face
  // around it is refused.
  EXPECT_EQ(malformed, 1u);
}

}  // namespace
}  // namespace zuv::kernel::test
