// Follow-me sweeps: prisms, mitred corners, closed rings and seams, revolves with poles, the
// retry loop, standing a profile up, cylinder claims and soft creases, and every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/ops/follow_me.hpp"
#include "kernel/ops/revolve.hpp"
#include "kernel/ops/split_solids.hpp"
#include "kernel/solid_helpers.hpp"

namespace zuv::kernel {
namespace {

using std::numbers::pi;
using testing::expect_valid_solid;

// A profile from a ring lying in the plane through `ring[0]` with normal `n`, wound
// counter-clockwise about n (the ring is reversed when it is not).
Profile profile_on(Vec3 n, std::vector<Point3> ring, std::vector<std::optional<CurveGeom>> curves = {}) {
  Vec3 newell;
  for (std::size_t i = 0; i < ring.size(); ++i) newell += ring[i].to_vec().cross(ring[(i + 1) % ring.size()].to_vec());
  if (newell.dot(n) < 0) {
    std::reverse(ring.begin(), ring.end());
    // Edge i of the reversed ring is edge (m - 2 - i) of the given one, cyclically.
    if (!curves.empty()) {
      std::vector<std::optional<CurveGeom>> r(curves.size());
      const std::size_t m = curves.size();
      for (std::size_t i = 0; i < m; ++i) r[i] = curves[(2 * m - 2 - i) % m];
      curves = r;
    }
  }
  auto p = Profile::make(*Plane::from_point_normal(ring[0], n), ring, {});
  EXPECT_TRUE(p.has_value());
  p->set_curve_attribution(std::move(curves), {});
  return *p;
}

// Rectangle in the plane through `c` with normal n, spanned by unit u and v = n × u.
std::vector<Point3> rect_on(Point3 c, Vec3 n, Vec3 u, double u0, double u1, double v0, double v1) {
  const Vec3 v = n.cross(u);
  return {c + u * u0 + v * v0, c + u * u1 + v * v0, c + u * u1 + v * v1, c + u * u0 + v * v1};
}

// A regular polygon of `count` points on the circle (centre c, radius r) in the plane spanned by
// u and v, starting along u; with its circle on every edge.
struct Ngon {
  std::vector<Point3> points;
  std::vector<std::optional<CurveGeom>> circles;
};
Ngon ngon(Point3 c, Vec3 u, Vec3 v, double r, std::size_t count) {
  Ngon g;
  for (std::size_t i = 0; i < count; ++i) {
    const double a = 2 * pi * static_cast<double>(i) / static_cast<double>(count);
    g.points.push_back(c + u * (r * std::cos(a)) + v * (r * std::sin(a)));
    g.circles.push_back(CurveGeom{c, r});
  }
  return g;
}

// Signed volume by the divergence theorem over every loop (holes wind the other way).
double loop_volume(const Object& o) {
  double v = 0;
  for (auto [k, l] : o.loops) {
    const auto pts = o.loop_positions(k);
    for (std::size_t i = 1; i + 1 < pts.size(); ++i)
      v += pts[0].to_vec().dot(pts[i].to_vec().cross(pts[i + 1].to_vec())) / 6.0;
  }
  return v;
}

std::size_t soft_edges(const Object& o) {
  std::size_t n = 0;
  for (auto [k, e] : o.edges) n += e.soft ? 1 : 0;
  return n;
}

const Vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};

TEST(FollowMe, SweepsAndRefusals) {
  const Profile square_x = profile_on(X, rect_on({0, 0, 0}, X, Y, -0.1, 0.1, -0.1, 0.1));
  const Profile square_z = profile_on(Z, rect_on({0, 0, 0}, Z, X, 0, 1, 0, 1));
  struct Case {
    const char* name;
    Profile profile;
    std::vector<Point3> path;
    bool closed;
    std::optional<FollowMeError> error;
    double volume;  // checked when the sweep succeeds
    std::size_t faces;
  };
  const auto turn = [](double deg) {
    const double a = deg * pi / 180;
    return Point3{2 + 2 * std::cos(a), 2 * std::sin(a), 0};
  };
  const Case cases[] = {
      {"two-point prism", square_z, {{0.5, 0.5, 0}, {0.5, 0.5, 2}}, false, {}, 2.0, 6},
      {"prism against the normal", square_z, {{0.5, 0.5, 0}, {0.5, 0.5, -2}}, false, {}, 2.0, 6},
      {"path given end first", square_z, {{0.5, 0.5, 2}, {0.5, 0.5, 0}}, false, {}, 2.0, 6},
      {"path slid back onto the plane", square_z, {{0.5, 0.5, 0.5}, {0.5, 0.5, 2.5}}, false, {}, 2.0, 6},
      {"right-angle corner", square_x, {{0, 0, 0}, {2, 0, 0}, turn(90)}, false, {}, 0.04 * 4, 10},
      {"170-degree corner", square_x, {{0, 0, 0}, {2, 0, 0}, turn(170)}, false, FollowMeError::PathReverses, 0, 0},
      {"repeated point",
       square_x,
       {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}},
       false,
       FollowMeError::PathSegmentTooShort,
       0,
       0},
      {"one point", square_x, {{0, 0, 0}}, false, FollowMeError::EmptyPath, 0, 0},
      {"closed path of two points", square_x, {{0, 0, 0}, {1, 0, 0}}, true, FollowMeError::EmptyPath, 0, 0},
      {"both ends oblique, no way to stand up",
       profile_on(X, rect_on({0, 5, 5}, X, Y, -0.1, 0.1, -0.1, 0.1)),
       {{0, 0, 0}, {1, 1, 0}},
       false,
       {},
       0.04 * std::sqrt(2.0),
       6},
      {"tight bend folds",
       profile_on(X, rect_on({0, 0, 0}, X, Y, -0.1, 1.5, -0.1, 0.1)),
       {{0, 0, 0}, {3, 0, 0}, {3, 1, 0}},
       false,
       FollowMeError::PathTooTight,
       0,
       0},
      {"closed square crossed inside a segment",
       profile_on(X, rect_on({0, -1, 0}, X, Y, -0.1, 0.1, -0.1, 0.1)),
       {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}},
       true,
       {},
       0.04 * 8,
       20},
      {"seamed square at a corner",
       profile_on(X, rect_on({0, 0, 0}, X, Y, -0.2, 0, -0.1, 0.1)),
       {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}},
       true,
       {},
       0.04 * 8.8,
       0},
      {"spike reverses at every anchor",
       square_x,
       {{-1, 0, 0}, {1, 0, 0}, {-1, 0.1, 0}},
       true,
       FollowMeError::PathReverses,
       0,
       0},
      {"closed path whose facing segments miss the plane",
       square_x,
       {{1, 1, 0}, {2, 1, 0}, {2, 2, 1}},
       true,
       FollowMeError::PathDetachedFromProfile,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = from_follow_me(c.profile, c.path, c.closed, {});
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(error_name(r.error()), error_name(*c.error));
      continue;
    }
    ASSERT_TRUE(r.has_value()) << error_name(r.error());
    expect_valid_solid(*r);
    EXPECT_NEAR(loop_volume(*r), c.volume, 1e-9);
    if (c.faces) {
      EXPECT_EQ(r->faces.size(), c.faces);
    }
  }
}

TEST(FollowMe, StartCapFacesAgainstThePath) {
  const Profile p = profile_on(Z, rect_on({0, 0, 0}, Z, X, 0, 1, 0, 1));
  auto r = from_follow_me(p, std::vector<Point3>{{0.5, 0.5, 0}, {0.5, 0.5, 2}}, false, {});
  ASSERT_TRUE(r.has_value());
  auto faces = r->faces.key_list();
  EXPECT_EQ(r->faces.at(faces[0]).plane.normal, (Vec3{0, 0, -1}));
  EXPECT_EQ(r->faces.at(faces[1]).plane.normal, (Vec3{0, 0, 1}));
}

TEST(FollowMe, OpenPathOnlyTakesTheFirstAttempt) {
  const Profile p = profile_on(Z, rect_on({0, 0, 0}, Z, X, 0, 1, 0, 1));
  const std::vector<Point3> path{{0.5, 0.5, 0}, {0.5, 0.5, 2}};
  EXPECT_TRUE(from_follow_me_impl(p, path, false, {}, 0).has_value());
  auto r = from_follow_me_impl(p, path, false, {}, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), FollowMeError::PathDetachedFromProfile);
}

TEST(FollowMe, AnchorsNearestTheProfileFirst) {
  // A closed rectangle crossing the plane x = 0 twice: attempt 0 starts at the crossing nearer the
  // profile, attempt 1 at the other one (where the profile does not close), attempt 2 runs out.
  const Profile p = profile_on(X, rect_on({0, -1, 0}, X, Y, -0.1, 0.1, -0.1, 0.1));
  const std::vector<Point3> path{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  EXPECT_TRUE(from_follow_me_impl(p, path, true, {}, 0).has_value());
  auto second = from_follow_me_impl(p, path, true, {}, 1);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), FollowMeError::PathTooTight);  // the profile lies 2 inside that side
  auto third = from_follow_me_impl(p, path, true, {}, 2);
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error(), FollowMeError::PathDetachedFromProfile);
  // A closed path lying in the profile's plane never faces it.
  auto never = from_follow_me_impl(p, std::vector<Point3>{{0, 1, 0}, {0, 2, 0}, {0, 2, 1}}, true, {}, 0);
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error(), FollowMeError::ProfileNotPerpendicular);
}

TEST(FollowMe, FlatProfileStandsUpBesideAStraightPath) {
  // Lying in z = 0 beside the x axis; stood up about the y axis through the path's start.
  const Profile p = profile_on(Z, rect_on({0, 0.5, 0}, Z, X, -0.1, 0.1, -0.1, 0.1));
  auto r = from_follow_me(p, std::vector<Point3>{{0, 0, 0}, {2, 0, 0}}, false, {});
  ASSERT_TRUE(r.has_value()) << error_name(r.error());
  expect_valid_solid(*r);
  EXPECT_NEAR(loop_volume(*r), 0.04 * 2, 1e-9);
  for (auto [k, v] : r->vertices) EXPECT_NEAR(v.pos.y, 0.5, 0.1 + 1e-9);
}

TEST(FollowMe, ProfileMovedOntoTheCircleCentre) {
  // Facing along the circle's tangent but in the plane y = 0.3, which misses the centre: no arc
  // faces it, so it is stood up on the circle's tangent through its centroid with its plane
  // through the centre, then swept around the whole circle.
  const Ngon path = ngon({0, 0, 0}, X, Y, 2, 16);
  const Profile p = profile_on(Y, rect_on({2, 0.3, 0}, Y, Z, -0.1, 0.1, -0.1, 0.1));
  auto first = from_follow_me_impl(p, path.points, true, path.circles, 0);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), FollowMeError::ProfileNotPerpendicular);
  auto r = from_follow_me(p, path.points, true, path.circles);
  ASSERT_TRUE(r.has_value()) << error_name(r.error());
  expect_valid_solid(*r);
  EXPECT_NEAR(loop_volume(*r), 0.04 * 2 * pi * 2, 0.03);
  for (auto [k, v] : r->vertices) EXPECT_NEAR(std::hypot(v.pos.x, v.pos.y), 2.0, 0.2);
}

TEST(FollowMe, Revolves) {
  const Ngon path = ngon({0, 0, 0}, X, Y, 2, 16);
  const double area16 = 8 * std::sin(2 * pi / 16);  // area of the unit 16-gon
  struct Case {
    const char* name;
    Profile profile;
    std::optional<FollowMeError> error;
    std::size_t components;
    std::size_t vertices;
  };
  const Ngon centred = ngon({0, 0, 0}, X, Z, 1, 16);
  const Ngon off = ngon({0.3, 0, 0}, X, Z, 1, 16);
  const Case cases[] = {
      {"rectangle on the axis: cylinder", profile_on(Y, rect_on({0, 0, 0}, Y, Z, 0, 1, -1, 0)), {}, 1, 2 + 2 * 16},
      {"centred circle: sphere", profile_on(Y, centred.points, centred.circles), {}, 1, 2 + 7 * 16},
      {"ring clear of the axis", profile_on(Y, rect_on({2, 0, 0}, Y, Z, -0.2, 0.2, -0.2, 0.2)), {}, 1, 4 * 16},
      {"off-centre circle", profile_on(Y, off.points, off.circles), FollowMeError::ProfileCrossesAxis, 0, 0},
      {"square across the axis", profile_on(Y, rect_on({0, 0, 0}, Y, Z, -0.5, 0.5, -0.5, 0.5)),
       FollowMeError::ProfileCrossesAxis, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = from_follow_me(c.profile, path.points, true, path.circles);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << error_name(r.error());
    expect_valid_solid(*r);
    EXPECT_EQ(face_components(*r).size(), c.components);
    EXPECT_EQ(r->vertices.size(), c.vertices);
  }
  // The cylinder: radius 1, height 1, faceted as the 16-gon; no face along the axis, a fan of
  // triangles at each pole.
  auto cyl = from_follow_me(profile_on(Y, rect_on({0, 0, 0}, Y, Z, 0, 1, -1, 0)), path.points, true, path.circles);
  ASSERT_TRUE(cyl.has_value());
  EXPECT_NEAR(loop_volume(*cyl), area16, 1e-9);
  std::size_t triangles = 0;
  for (auto [k, f] : cyl->faces) triangles += cyl->loop_positions(f.outer_loop).size() == 3 ? 1 : 0;
  EXPECT_EQ(triangles, 32u);
  EXPECT_EQ(cyl->faces.size(), 48u);
}

TEST(FollowMe, RingRevolveClaimsAndSoftEdges) {
  const Ngon path = ngon({0, 0, 0}, X, Y, 2, 16);
  const Profile p = profile_on(Y, rect_on({2, 0, 0}, Y, Z, -0.2, 0.2, -0.2, 0.2));
  auto r = from_follow_me(p, path.points, true, path.circles);
  ASSERT_TRUE(r.has_value());
  // Each of the 16 wedges holds the profile area times its centroid radius times sin(2π/16).
  EXPECT_NEAR(loop_volume(*r), 0.16 * 16 * 2 * std::sin(2 * pi / 16), 1e-9);
  std::size_t claimed = 0;
  for (auto [k, f] : r->faces) {
    if (!f.surface()) continue;
    ++claimed;
    EXPECT_NEAR(std::fabs(f.surface()->axis.z), 1.0, 1e-12);
    EXPECT_TRUE(std::fabs(f.surface()->radius - 1.8) < 1e-9 || std::fabs(f.surface()->radius - 2.2) < 1e-9);
  }
  EXPECT_EQ(claimed, 32u);         // the inner and outer walls; top and bottom are flat annuli
  EXPECT_EQ(soft_edges(*r), 64u);  // every ring edge at every station
}

TEST(FollowMe, CircleProfileAlongAStraightPath) {
  const Ngon c = ngon({0, 0, 0}, X, Y, 0.5, 12);
  auto r = from_follow_me(profile_on(Z, c.points, c.circles), std::vector<Point3>{{0, 0, 0}, {0, 0, 1}}, false, {});
  ASSERT_TRUE(r.has_value());
  std::size_t claimed = 0;
  for (auto [k, f] : r->faces)
    if (f.surface()) {
      ++claimed;
      EXPECT_EQ(f.surface()->axis, Z);
      EXPECT_EQ(f.surface()->radius, 0.5);
    }
  EXPECT_EQ(claimed, 12u);
  EXPECT_EQ(soft_edges(*r), 12u);  // the path-direction edges; the cap rings stay hard
}

TEST(FollowMe, ClaimCheckAndSoftEdgeMarking) {
  const std::vector<Point3> pts{{1, 0, 0}, {1, 0, 1}, {0, 1, 1}, {0, 1, 0}};
  const Plane plane = *Plane::from_polygon(pts);
  struct Case {
    SurfaceRef claim;
    bool holds;
  };
  const Case cases[] = {
      {{{0, 0, 0}, Z, 1.0}, true},  {{{0, 0, 0}, Z, 1e-9}, false}, {{{0, 0, 0}, {0, 0, 1.1}, 1.0}, false},
      {{{0, 0, 0}, X, 1.0}, false}, {{{0, 0, 0}, Z, 0.9}, false},  {{{0, 0, 0}, Z, std::nan("")}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(cylinder_claim_holds(pts, plane, c.claim), c.holds) << c.claim.radius;

  Object box = testing::make_box();
  const std::vector<std::pair<std::size_t, std::size_t>> pairs{{0, 1}, {0, 99}, {0, 6}};
  mark_soft_edges(box, pairs);
  std::size_t soft = soft_edges(box);
  EXPECT_LE(soft, 1u);  // only a pair joined by an edge changes anything
}

TEST(FollowMe, SoftRingEdgesOnlyInsideOneArc) {
  // Three arcs of one circle, then a straight segment: the ring edges at the two joints between
  // arcs are soft; the start, the joint with the straight segment and the end stay hard.
  std::vector<Point3> path;
  PathCircles circles;
  for (int i = 0; i <= 3; ++i) {
    const double a = i * 10.0 * pi / 180;
    path.push_back({2 * std::cos(a), 2 * std::sin(a), 0});
    if (i < 3) circles.push_back(CurveGeom{{0, 0, 0}, 2});
  }
  path.push_back(path.back() + Vec3{-1, 2, 0});
  circles.push_back(std::nullopt);
  const Profile p = profile_on(Y, rect_on({2, 0, 0}, Y, Z, -0.1, 0.1, -0.1, 0.1));
  auto r = from_follow_me(p, path, false, circles);
  ASSERT_TRUE(r.has_value()) << error_name(r.error());
  expect_valid_solid(*r);
  EXPECT_EQ(soft_edges(*r), 8u);
}

TEST(FollowMe, RevolveRecognition) {
  const Ngon path = ngon({0, 0, 0}, X, Y, 2, 16);
  // A triangle touching the axis at one corner revolves as it is, around one pole.
  const Profile cone = profile_on(Y, {{0, 0, 0}, {1, 0, -0.5}, {1, 0, 0.5}});
  auto r = from_follow_me(cone, path.points, true, path.circles);
  ASSERT_TRUE(r.has_value()) << error_name(r.error());
  expect_valid_solid(*r);
  EXPECT_EQ(r->vertices.size(), 1u + 2 * 16);
  EXPECT_EQ(face_components(*r).size(), 1u);
  // Arcs of two different circles, or a missing circle, make no revolve.
  PathCircles mixed = path.circles;
  mixed[3] = CurveGeom{{0, 0, 0.5}, 2};
  auto two = recognise_revolve(cone, path.points, mixed);
  ASSERT_TRUE(two.has_value());
  EXPECT_FALSE(two->has_value());
  PathCircles missing = path.circles;
  missing[5].reset();
  auto gap = recognise_revolve(cone, path.points, missing);
  ASSERT_TRUE(gap.has_value());
  EXPECT_FALSE(gap->has_value());
  auto whole = recognise_revolve(cone, path.points, path.circles);
  ASSERT_TRUE(whole.has_value() && whole->has_value());
  EXPECT_FALSE((*whole)->half.has_value());
  EXPECT_EQ((*whole)->axis.direction.z * (*whole)->axis.direction.z, 1.0);
}

TEST(FollowMe, HalfProfileOfACentredCircle) {
  const Ngon c = ngon({0, 0, 0}, X, Z, 1, 16);
  const Profile p = profile_on(Y, c.points, c.circles);
  const PoleAxis axis{{0, 0, 0}, Z};
  auto half = split_profile_for_pole(p, axis, CurveGeom{{0, 0, 0}, 1});
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ(half->outer.size(), 9u);
  std::size_t uncurved = 0;
  for (const auto& cv : half->outer_curves) uncurved += cv ? 0 : 1;
  EXPECT_EQ(uncurved, 1u);  // the cut along the axis
}

}  // namespace
}  // namespace zuv::kernel
