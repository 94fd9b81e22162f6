// Solids for the push-through tests: plates with imprinted squares, bars cut into bands, hollow
// boxes, and the faces of them the tests push.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kernel/geom/geom2d.hpp"
#include "kernel/ops/face_split.hpp"
#include "kernel/ops/split_solids.hpp"
#include "kernel/ops/sub_face.hpp"
#include "support/solids.hpp"

namespace zuv::kernel::pushtest {

// The one solid-volume helper, so test files that name it from either place can share a unity batch.
using ::zuv::fixtures::volume;

/// The first face (slot order) whose normal is `n`.
inline FaceId face_facing(const Object& o, const Vec3& n) {
  for (const auto& [key, f] : o.faces)
    if (f.plane.normal.dot(n) > 0.999999) return key;
  ADD_FAILURE() << "no face faces that way";
  return {};
}

/// The upward face whose outer ring holds (x, y) seen from above.
inline FaceId top_face_at(const Object& o, double x, double y) {
  for (const auto& [key, f] : o.faces)
    if (f.plane.normal.z > 0.999999 &&
        geom2d::point_inside_polygon({x, y, 0}, o.loop_positions(f.outer_loop), f.plane.normal))
      return key;
  ADD_FAILURE() << "no top face at " << x << ", " << y;
  return {};
}

/// Imprints the square [x0, x1] × [y0, y1] into the top face at (x0, y0) lying at height z;
/// answers the new sub-face.
inline FaceId imprint(Object& o, double x0, double y0, double x1, double y1, double z) {
  auto r = ops::split_face_inner(
      o, ops::SplitFaceInner{
             top_face_at(o, x0, y0), {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}}, std::nullopt, std::nullopt});
  EXPECT_TRUE(r.has_value());
  return r ? r->face : FaceId{};
}

/// A 2 × 2 plate of thickness 0.2 with the square [0.5, 1] × [0.5, 1] imprinted on top.
struct Plate {
  Object solid = fixtures::make_box({0, 0, 0}, {2, 2, 0.2});
  FaceId square = imprint(solid, 0.5, 0.5, 1, 1, 0.2);
};

/// A 3 × 1 × 1 bar whose top is cut at x = 1 and x = 2; `band` is the middle strip.
struct Bar {
  Object solid = fixtures::make_box({0, 0, 0}, {3, 1, 1});
  FaceId band;
  Bar() {
    for (double x : {1.0, 2.0}) {
      auto r = ops::split_face_with_attrs(solid,
                                          ops::SplitFace{top_face_at(solid, x + 0.5, 0.5), {{x, 0, 1}, {x, 1, 1}}, {}});
      EXPECT_TRUE(r.has_value());
    }
    band = top_face_at(solid, 1.5, 0.5);
  }
};

/// The 2-cube with the cavity [0.5, 1.5]³ (inward faces) and the square [0.1, 0.3]² imprinted on
/// top beside the cavity.
struct HollowBox {
  Object solid;
  FaceId square;
  HollowBox() {
    std::vector<Point3> pts;
    std::vector<FaceInput> faces;
    const auto add = [&](const Point3& lo, const Point3& hi, bool cavity) {
      const std::size_t base = pts.size();
      for (const Point3& p : fixtures::box_points(lo, hi)) pts.push_back(p);
      const Vec3 normals[] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
      const auto rings = fixtures::box_faces();
      for (std::size_t f = 0; f < rings.size(); ++f) {
        IndexRing r;
        for (std::size_t i : rings[f]) r.push_back(base + i);
        Vec3 n = normals[f];
        if (cavity) {
          std::reverse(r.begin(), r.end());
          n = -n;
        }
        faces.push_back(FaceInput{r, {}, Plane{n, n.dot(pts[r[0]].to_vec())}, {}, {}, {}});
      }
    };
    add({0, 0, 0}, {2, 2, 2}, false);
    add({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}, true);
    solid = Object::from_faces_with_holes(pts, faces);
    square = imprint(solid, 0.1, 0.1, 0.3, 0.3, 2);
  }
};

}  // namespace zuv::kernel::pushtest
