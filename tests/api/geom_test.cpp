// Plane geometry helpers: rays, areas, centroids, containment, segment distance.
#include <gtest/gtest.h>

#include "api/geom.hpp"

namespace zuv::api::geom {
namespace {

// Checks the plane geometry helpers against figures small enough to work out by hand. Most shapes
// come from square, which lists its corners counter-clockwise seen from +z, so the area vector of
// its ring points up. Holes are passed as separate rings beside the outer one.
Ring square(double x0, double y0, double x1, double y1) { return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}}; }

TEST(Geom, RayPlane) {
  const Plane z0{{0, 0, 1}, 0};
  EXPECT_FALSE(ray_plane_t({0, 0, 1}, {1, 0, 1e-16}, z0).has_value());
  EXPECT_EQ(ray_plane_t({0, 0, 0}, {0, 0, -1}, z0), 0.0);
  // The result counts in lengths of the direction, not in distance: from z = 2 with a step of -2
  // it is 1. A start on the plane gives 0, and a plane behind the start gives nothing.
  EXPECT_EQ(ray_plane_t({0, 0, 2}, {0, 0, -2}, z0), 1.0);
  EXPECT_FALSE(ray_plane_t({0, 0, 2}, {0, 0, 1}, z0).has_value());
}

TEST(Geom, AreaAndCentroid) {
  Ring ccw = square(0, 0, 1, 1);
  EXPECT_EQ(area_vector(ccw), (Vec3{0, 0, 1}));
  // Reversing the corner order flips the sign of the area vector.
  Ring cw(ccw.rbegin(), ccw.rend());
  EXPECT_EQ(area_vector(cw), (Vec3{0, 0, -1}));
  EXPECT_EQ(area_vector({}), (Vec3{}));

  const Ring outer = square(0, 0, 4, 4);
  const std::vector<Ring> centred{square(1, 1, 3, 3)};
  const Point3 c = face_centroid(outer, centred);
  EXPECT_NEAR(c.x, 2.0, 1e-12);
  EXPECT_NEAR(c.y, 2.0, 1e-12);
  // The hole has area 2 and centre x = 3, so the centroid moves left to (16*2 - 2*3) / 14, about
  // 1.86.
  const std::vector<Ring> off{square(2.5, 1, 3.5, 3)};
  EXPECT_LT(face_centroid(outer, off).x, 2.0);

  // A ring without area still gets a point, here the mean of its vertices; an empty ring gives the
  // origin.
  const Ring collinear{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  EXPECT_EQ(face_centroid(collinear, {}), (Point3{1, 0, 0}));
  EXPECT_EQ(face_centroid(Ring{}, {}), (Point3{}));
}

TEST(Geom, Containment) {
  const Ring outer = square(0, 0, 4, 4);
  const std::vector<Ring> holes{square(1, 1, 3, 3)};
  EXPECT_TRUE(face_contains(outer, {}, {0, 0, 1}, {2, 2, 0}));
  EXPECT_FALSE(face_contains(outer, holes, {0, 0, 1}, {2, 2, 0}));
  EXPECT_TRUE(face_contains(outer, holes, {0, 0, 1}, {0.5, 2, 0}));
  // Two points enclose nothing, even for a point lying on the line between them.
  EXPECT_FALSE(ring_contains(Ring{{0, 0, 0}, {1, 0, 0}}, {0, 0, 1}, {0.5, 0, 0}));
  // Equal normal components project onto (x, y): a square in z=0 contains its centre even with n = (1,1,1).
  EXPECT_TRUE(ring_contains(outer, {1, 1, 1}, {2, 2, 7}));
  // A ring in the plane x = 0 needs the (y, z) projection.
  const Ring wall{{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}};
  EXPECT_TRUE(ring_contains(wall, {1, 0, 0}, {0, 0.5, 0.5}));
  // With a z normal the wall is projected onto (x, y), where it collapses to a line and contains
  // nothing.
  EXPECT_FALSE(ring_contains(wall, {0, 0, 1}, {0, 0.5, 0.5}));
}

TEST(Geom, PointSegmentDistance) {
  // A segment of zero length is treated as a point: 3 and 4 give 5.
  EXPECT_EQ(point_segment_distance({3, 4, 0}, {0, 0, 0}, {0, 0, 0}), 5.0);
  // The nearest spot is held to the segment's end (1,0,0), so the distance is sqrt(2*2 + 1*1), not
  // 1.
  EXPECT_EQ(point_segment_distance({3, 1, 0}, {0, 0, 0}, {1, 0, 0}), std::sqrt(5.0));
  EXPECT_EQ(point_segment_distance({0.5, 2, 0}, {0, 0, 0}, {1, 0, 0}), 2.0);
}

}  // namespace
}  // namespace zuv::api::geom
