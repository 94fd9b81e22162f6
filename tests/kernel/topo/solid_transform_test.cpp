#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "kernel/topo/profile_from_face.hpp"
#include "kernel/solid_helpers.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel {
namespace {

using testing::make_box;

using testing::box_with_claims;

std::size_t curve_count(const Object& o) {
  std::size_t n = 0;
  for (const auto& [k, e] : o.edges) n += e.curve ? 1 : 0;
  return n;
}
std::size_t surface_count(const Object& o) {
  std::size_t n = 0;
  for (const auto& [k, f] : o.faces) n += f.surface() ? 1 : 0;
  return n;
}

TEST(ApplyTransform, SimilaritiesKeepClaims) {
  auto rot = Transform::rotation({1, 1, 0}, 0.3);
  ASSERT_TRUE(rot);
  struct Case {
    const char* name;
    Transform t;
    double radius_factor;
  };
  const Case cases[] = {
      {"translation", Transform::translation({1, 2, 3}), 1.0},
      {"rotation", *rot, 1.0},
      {"uniform scale 2", Transform::scale(2), 2.0},
  };
  for (const Case& c : cases) {
    Object o = box_with_claims();
    const Object before = o;
    ASSERT_TRUE(o.apply_transform(c.t)) << c.name;
    EXPECT_EQ(curve_count(o), 4u) << c.name;
    EXPECT_EQ(surface_count(o), 4u) << c.name;
    for (const auto& [k, e] : o.edges) {
      if (!e.curve) continue;
      const CurveGeom& was = *before.edges.at(k).curve;
      EXPECT_NEAR(e.curve->radius, was.radius * c.radius_factor, 1e-12) << c.name;
      EXPECT_NEAR(distance(e.curve->center, c.t.apply_point(was.center)), 0.0, 1e-12) << c.name;
    }
    for (const auto& [k, f] : o.faces) {
      if (!f.surface()) continue;
      const Vec3 axis = *c.t.apply_vector({0, 0, 1}).normalized();
      EXPECT_NEAR(f.surface()->axis.dot(axis), 1.0, 1e-12) << c.name;
      EXPECT_NEAR(f.surface()->radius, std::sqrt(0.5) * c.radius_factor, 1e-12) << c.name;
    }
    for (const auto& [k, v] : o.vertices) {
      EXPECT_NEAR(distance(v.pos, c.t.apply_point(before.vertices.at(k).pos)), 0.0, 1e-12);
    }
    testing::expect_valid_solid(o);
    // Keys, tolerance and state are unchanged.
    EXPECT_EQ(o.half_edges, before.half_edges);
    EXPECT_EQ(o.tolerance, before.tolerance);
  }
}

TEST(ApplyTransform, NonUniformScaleDropsClaims) {
  Object o = box_with_claims();
  ASSERT_TRUE(o.apply_transform(Transform::diagonal(1, 1, 2)));
  EXPECT_EQ(curve_count(o), 0u);
  EXPECT_EQ(surface_count(o), 0u);
  EXPECT_EQ(testing::counts(o), testing::counts(make_box()));
  EXPECT_EQ(o.vertices.at(VertexId{8, 1}).pos, (Point3{1, 1, 2}));
  EXPECT_EQ(o.faces.at(FaceId{2, 1}).plane.d, 2.0);
  testing::expect_valid_solid(o);
}

TEST(ApplyTransform, FarTurnsKeepPlanesOnTheirFaces) {
  // A 64-sided cylinder moved to map-grid coordinates and turned ten times about oblique axes
  // through pivots beside it. Each stored plane stays within a few units of rounding of its face:
  // the image of a plane takes its normal from the linear part, not from points a unit apart
  // mapped at 5e6 m, which tilted it by their rounding (planes 1e-3 m off their faces after ten
  // turns). After each turn the solid validates and would open again from its saved geometry.
  const double eps = std::numeric_limits<double>::epsilon();
  Object o = fixtures::make_cylinder({.segments = 64});
  const Point3 site{500000, 5000000, 100};
  ASSERT_TRUE(o.apply_transform(Transform::translation(site.to_vec())));
  for (int k = 0; k < 10; ++k) {
    const Vec3 axis{std::sin(1.3 * k), std::cos(0.7 * k), 0.5 + std::sin(2.1 * k)};
    const Point3 pivot = site + Vec3{3.0 * k, -2.0 * k, 1.0};
    const Transform turn = Transform::translation(-pivot.to_vec())
                               .then(*Transform::rotation(axis, 0.1 + 0.37 * k))
                               .then(Transform::translation(pivot.to_vec()));
    ASSERT_TRUE(o.apply_transform(turn));
    double worst = 0;
    for (const auto& [fk, f] : o.faces)
      for (const Point3& p : o.loop_positions(f.outer_loop))
        worst = std::fmax(worst, std::fabs(f.plane.signed_distance(p)) / (eps * p.max_abs()));
    EXPECT_LT(worst, 32.0) << "turn " << k;
    testing::expect_valid_solid(o);
    EXPECT_TRUE(o.validate_reopened()) << "turn " << k;
  }
}

TEST(ApplyTransform, PlanesNearTheOriginAreMappedForTheSolidsReach) {
  // A unit cube at [800, 800, 0] turned 3 rad about z through that corner, and the same cube
  // carried to 1e7 m and turned there. Each face plane is mapped for the cube's own reach before
  // and after (801 m, then 1e7 m), not for its foot point's image: near the origin the foot
  // points of some faces land past 1.5 km, which once switched those faces to the far mapping.
  // Far out every face takes the far mapping either way, and the cube keeps its planes on its faces.
  for (const double far : {0.0, 1e7}) {
    SCOPED_TRACE(far);
    const Point3 corner{800 + far, 800, 0};
    Object o = make_box(corner, corner + Vec3{1, 1, 1});
    const Transform turn = Transform::translation(-corner.to_vec())
                               .then(*Transform::rotation({0, 0, 1}, 3.0))
                               .then(Transform::translation(corner.to_vec()));
    std::vector<Plane> before;
    for (const auto& [fk, f] : o.faces) before.push_back(f.plane);
    ASSERT_TRUE(o.apply_transform(turn));
    const double reach = far > 0 ? far : 801;
    std::size_t k = 0, foot_differs = 0;
    for (const auto& [fk, f] : o.faces) {
      EXPECT_EQ(f.plane, *turn.apply_plane(before[k], reach)) << "face " << k;
      foot_differs += f.plane == *turn.apply_plane(before[k]) ? 0 : 1;
      ++k;
    }
    if (far > 0)
      EXPECT_EQ(foot_differs, 0u);
    else
      EXPECT_GT(foot_differs, 0u);
    testing::expect_valid_solid(o);
    EXPECT_TRUE(o.validate_reopened());
  }
}

TEST(ApplyTransform, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    Transform t;
    TransformError e;
  };
  const Case cases[] = {
      {"mirror", Transform::diagonal(-1, 1, 1), TransformError::Reflection},
      {"determinant 1e-13", Transform::diagonal(1e-13, 1, 1), TransformError::Singular},
      {"zero", Transform::scale(0), TransformError::Singular},
      {"nan", Transform::scale(NAN), TransformError::Singular},
  };
  for (const Case& c : cases) {
    Object o = box_with_claims();
    const Object before = o;
    auto r = o.apply_transform(c.t);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.e) << c.name;
    EXPECT_EQ(o, before) << c.name;
  }
  // A stored plane without a normal has no image: refused, nothing moved.
  Object broken = box_with_claims();
  broken.faces.at_mut(FaceId{6, 1}).plane = Plane{{0, 0, 0}, 0};
  const Object before = broken;
  auto r = broken.apply_transform(Transform::translation({1, 0, 0}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TransformError::Singular);
  EXPECT_EQ(broken, before);
}

TEST(DropStaleEdgeCurves, RemovesOnlyClaimsThatNoLongerFit) {
  Object o = box_with_claims();
  o.drop_stale_edge_curves();
  EXPECT_EQ(curve_count(o), 4u);
  // Move the corner (0,0,0) within the bottom plane by 0.01: its two bottom edges lose their claims.
  const VertexId corner{1, 1};
  o.vertices.at_mut(corner).pos.x = 0.01;
  o.drop_stale_edge_curves();
  EXPECT_EQ(curve_count(o), 2u);
  for (const auto& [k, e] : o.edges) {
    const VertexId a = o.key(o.half_edges.at(e.first).origin);
    const VertexId b = o.key(o.half_edges.at(o.half_edges.at(e.first).next).origin);
    if (a == corner || b == corner) {
      EXPECT_FALSE(e.curve) << k.debug();
    }
  }
  // Non-finite claims are stale too.
  Object n = box_with_claims();
  for (auto [k, e] : n.edges) {
    if (e.curve) {
      e.curve->center.y = NAN;
      break;
    }
  }
  n.drop_stale_edge_curves();
  EXPECT_EQ(curve_count(n), 3u);
  testing::expect_valid_solid(n);
}

// A 4×4 square plate face with a 12-sided hole (clockwise) whose edges claim their circle.
Object plate_with_round_hole() {
  std::vector<Point3> pts = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
  IndexRing hole;
  const int n = 12;
  for (int i = 0; i < n; ++i) {
    const double a = -2 * std::numbers::pi * i / n;
    hole.push_back(pts.size());
    pts.push_back({2 + std::cos(a), 2 + std::sin(a), 0});
  }
  const FaceInput f{{0, 1, 2, 3}, {hole}, Plane{{0, 0, 1}, 0}, std::nullopt, std::nullopt, std::nullopt};
  Object o = Object::from_faces_with_holes(pts, std::vector<FaceInput>{f});
  for (auto [k, e] : o.edges) {
    if (o.loops.at(o.half_edges.at(e.first).loop).hole) e.curve = CurveGeom{{2, 2, 0}, 1};
  }
  return o;
}

TEST(ProfileFromFace, RingsAndCurveAttribution) {
  const Object o = plate_with_round_hole();
  testing::expect_valid_solid(o, WatertightState::Open);
  auto p = profile_from_face(o, FaceId{1, 1});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->outer, o.loop_positions(LoopId{1, 1}));
  ASSERT_EQ(p->outer_curves.size(), 4u);
  for (const auto& c : p->outer_curves) EXPECT_FALSE(c);
  ASSERT_EQ(p->holes.size(), 1u);
  EXPECT_EQ(p->holes[0].size(), 12u);
  ASSERT_EQ(p->holes_curves.size(), 1u);
  ASSERT_EQ(p->holes_curves[0].size(), 12u);
  for (const auto& c : p->holes_curves[0]) EXPECT_EQ(c, (CurveGeom{{2, 2, 0}, 1}));
  EXPECT_EQ(p->plane, (Plane{{0, 0, 1}, 0}));
}

TEST(ProfileFromFace, DeadFaceOrRefusedRings) {
  const Object o = plate_with_round_hole();
  EXPECT_FALSE(profile_from_face(o, FaceId{2, 1}));
  EXPECT_FALSE(profile_from_face(o, FaceId{}));
  // A bow-tie face is not a simple ring.
  const std::vector<Point3> pts = {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}};
  const FaceInput f{{0, 1, 2, 3}, {}, Plane{{0, 0, 1}, 0}, std::nullopt, std::nullopt, std::nullopt};
  const Object bow = Object::from_faces_with_holes(pts, std::vector<FaceInput>{f});
  EXPECT_FALSE(profile_from_face(bow, FaceId{1, 1}));
  // Every face of a cube reads back as a square.
  const Object cube = make_box();
  for (FaceId k : cube.faces.keys()) {
    auto p = profile_from_face(cube, k);
    ASSERT_TRUE(p) << k.debug();
    EXPECT_EQ(p->outer.size(), 4u);
    EXPECT_EQ(p->outer_curves.size(), 4u);
    EXPECT_TRUE(p->holes.empty());
  }
}

}  // namespace
}  // namespace zuv::kernel
