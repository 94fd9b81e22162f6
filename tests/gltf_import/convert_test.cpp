// The weld tolerance of a glTF mesh: where the file's rule holds and where a far placement stops
// coarsening it.
#include "gltf_import/convert.hpp"

#include <gtest/gtest.h>

namespace zuv::gltf_import {
namespace {

using kernel::Point3;
using kernel::Transform;

TEST(GltfWeldTolerance, PlacedCoordinatesNearTheOriginOwnCoordinatesFarAway) {
  // A unit cube and a 1 m plate written at x = 100, each moved by a translation.
  const std::vector<Point3> cube = {{0, 0, 0}, {1, 1, 1}};
  const std::vector<Point3> plate = {{100, 0, 0}, {101, 1, 5e-5}};
  struct Case {
    const char* name;
    const std::vector<Point3>& positions;
    kernel::Vec3 move;
    double tol;
  };
  const Case cases[] = {
      {"cube in place", cube, {0, 0, 0}, 1e-6},
      {"cube moved to 3", cube, {0, 0, 3}, 4e-6},
      {"cube moved near 1 km", cube, {998, 0, 0}, 999e-6},
      {"cube moved past 1 km", cube, {1000, 0, 0}, 1e-6},
      {"cube moved to 2e6", cube, {2e6, 0, 0}, 1e-6},
      {"small mesh", std::vector<Point3>{{0, 0, 0}, {0.01, 0, 0}}, {0, 0, 0}, 1e-7},
      {"plate in place", plate, {0, 0, 0}, 101e-6},
      {"plate moved back to the origin", plate, {-100, 0, 0}, 1e-6},
      {"plate moved to 2e6", plate, {2e6, 0, 0}, 101e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(convert::weld_tolerance(c.positions, Transform::translation(c.move)), c.tol);
  }
}

}  // namespace
}  // namespace zuv::gltf_import
