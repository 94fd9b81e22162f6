// Extrusion of profiles into prisms: face order, orientation, holes, cylinder claims, errors.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/doc_helpers.hpp"
#include "kernel/ops/extrude.hpp"

namespace zuv::kernel {
namespace {

using doctest::P;

std::vector<const Face*> faces_in_order(const Object& o) {
  std::vector<const Face*> out;
  for (auto [id, f] : o.faces) out.push_back(&f);
  return out;
}

Point3 face_centroid(const Object& o, const Face& f) { return doctest::centroid(o.loop_positions(f.outer_loop)); }

bool near(const Vec3& a, const Vec3& b) { return !((a - b).length() > 1e-12); }

// A face faces outwards when a point just off its centre along the normal is outside the solid;
// for these prisms the test is the sign of the offset from the solid's centre (convex solids) or,
// for hole walls, towards the hole's axis.
void expect_outer_prism_outward(const Object& o, const Point3& solid_center, std::size_t count) {
  auto faces = faces_in_order(o);
  ASSERT_GE(faces.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    const Point3 c = face_centroid(o, *faces[i]);
    EXPECT_GT((c - solid_center).dot(faces[i]->plane.normal), 0.0) << "face " << i;
  }
}

TEST(Extrude, UnitSquareUpAndDown) {
  struct Case {
    double distance;
    double base_z, top_z;
    Vec3 base_normal, top_normal;
  };
  const Case cases[] = {
      {2.0, 0.0, 2.0, {0, 0, -1}, {0, 0, 1}},
      // Against the normal the solid lies below the plane; the first face (built from the
      // profile's own points) now faces up, the lifted one down.
      {-2.0, 0.0, -2.0, {0, 0, 1}, {0, 0, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    auto obj = from_extrusion(doctest::profile_of(doctest::rect(0, 0, 1, 1)), c.distance);
    ASSERT_TRUE(obj.has_value());
    ASSERT_TRUE(obj->validate().has_value());
    EXPECT_EQ(obj->watertight, WatertightState::Watertight);
    auto faces = faces_in_order(*obj);
    ASSERT_EQ(faces.size(), 6u);
    EXPECT_TRUE(near(faces[0]->plane.normal, c.base_normal));
    EXPECT_TRUE(near(faces[1]->plane.normal, c.top_normal));
    EXPECT_NEAR(face_centroid(*obj, *faces[0]).z, c.base_z, 1e-12);
    EXPECT_NEAR(face_centroid(*obj, *faces[1]).z, c.top_z, 1e-12);
    // Walls follow the ring: edge (0,0)-(1,0) first.
    const Vec3 walls[] = {{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(near(faces[2 + i]->plane.normal, walls[i])) << "wall " << i;
    for (auto* f : faces) EXPECT_FALSE(f->surface().has_value());
    expect_outer_prism_outward(*obj, Point3{0.5, 0.5, c.distance / 2}, 6);
  }
}

TEST(Extrude, SquareWithHoleHasTenFaces) {
  auto profile = doctest::profile_of(doctest::rect(0, 0, 3, 3), {{P(1, 1), P(1, 2), P(2, 2), P(2, 1)}});
  for (double d : {1.0, -1.0}) {
    SCOPED_TRACE(d);
    auto obj = from_extrusion(profile, d);
    ASSERT_TRUE(obj.has_value());
    ASSERT_TRUE(obj->validate().has_value());
    auto faces = faces_in_order(*obj);
    ASSERT_EQ(faces.size(), 10u);
    EXPECT_EQ(faces[0]->holes().size(), 1u);
    EXPECT_EQ(faces[1]->holes().size(), 1u);
    for (std::size_t i = 2; i < 10; ++i) EXPECT_TRUE(faces[i]->holes().empty());
    expect_outer_prism_outward(*obj, Point3{1.5, 1.5, d / 2}, 6);
    // Hole walls face into the hole: towards its axis x = y = 1.5.
    for (std::size_t i = 6; i < 10; ++i) {
      const Point3 c = face_centroid(*obj, *faces[i]);
      const Vec3 to_axis{1.5 - c.x, 1.5 - c.y, 0};
      EXPECT_GT(to_axis.dot(faces[i]->plane.normal), 0.0) << "hole wall " << i;
    }
  }
}

TEST(Extrude, CircleWallsClaimOneCylinder) {
  const std::size_t n = 48;
  auto profile = doctest::profile_of(doctest::ngon(n, 2.0, 1.0, -1.0));
  const CurveGeom circle{P(1.0, -1.0), 2.0};
  profile.set_curve_attribution(std::vector<std::optional<CurveGeom>>(n, circle), {});
  auto obj = from_extrusion(profile, 3.0);
  ASSERT_TRUE(obj.has_value());
  ASSERT_TRUE(obj->validate().has_value());
  auto faces = faces_in_order(*obj);
  ASSERT_EQ(faces.size(), n + 2);
  EXPECT_FALSE(faces[0]->surface() || faces[1]->surface());
  const SurfaceRef expected{P(1.0, -1.0), Vec3{0, 0, 1}, 2.0};
  for (std::size_t i = 2; i < faces.size(); ++i) {
    ASSERT_TRUE(faces[i]->surface().has_value()) << i;
    EXPECT_EQ(*faces[i]->surface(), expected);
    EXPECT_TRUE(faces[i]->surface()->same_surface(*faces[2]->surface()));
  }
  // Against the normal the claim keeps its axis.
  auto down = from_extrusion(profile, -3.0);
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(*faces_in_order(*down)[5]->surface(), expected);

  // The same polygon without attribution claims nothing.
  auto plain = from_extrusion(doctest::profile_of(doctest::ngon(n, 2.0, 1.0, -1.0)), 3.0);
  ASSERT_TRUE(plain.has_value());
  for (auto* f : faces_in_order(*plain)) EXPECT_FALSE(f->surface().has_value());
}

TEST(Extrude, Errors) {
  const auto square = doctest::profile_of(doctest::rect(0, 0, 1, 1));
  struct Case {
    double distance;
    std::optional<ExtrudeError> error;
  };
  const Case cases[] = {
      {5e-10, ExtrudeError::DistanceTooSmall},
      {-5e-10, ExtrudeError::DistanceTooSmall},
      {0.0, ExtrudeError::DistanceTooSmall},
      {1e-9, std::nullopt},
      {-1e-9, std::nullopt},
      {std::nan(""), ExtrudeError::DegenerateGeometry},
      {INFINITY, ExtrudeError::DegenerateGeometry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    auto r = from_extrusion(square, c.distance);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r.has_value());
    }
  }
  // A zero-area outer ring (built without the profile gate) cannot make a solid.
  Profile flat;
  flat.plane = doctest::kXY;
  flat.outer = {P(0, 0), P(1, 0), P(2, 0)};
  auto r = from_extrusion(flat, 1.0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ExtrudeError::DegenerateGeometry);
  EXPECT_EQ(error_message(ExtrudeError::DistanceTooSmall), "extrusion distance below tol::POINT_MERGE");
  EXPECT_EQ(error_message(ExtrudeError::DegenerateGeometry), "extrusion produced degenerate or invalid geometry");
}

}  // namespace
}  // namespace zuv::kernel
