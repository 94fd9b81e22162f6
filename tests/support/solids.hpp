// Solids shared by the tests and the benchmarks: boxes and faceted cylinders whose wall faces
// claim their cylinder. No GoogleTest here: a fixture that fails to build is a bug in the
// fixture and stops the program with its message.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <vector>

#include "kernel/ops/split_solids.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::fixtures {

using kernel::IndexRing;
using kernel::Object;
using kernel::Point3;

/// Builds a solid with the checked builder, or stops the program naming the builder's error.
inline Object build_solid(const std::vector<Point3>& pts, const std::vector<IndexRing>& faces,
                          const std::vector<std::optional<kernel::SurfaceRef>>& surfaces = {},
                          const std::vector<std::vector<IndexRing>>& holes = {},
                          double tolerance = kernel::tol::POINT_MERGE) {
  auto obj = Object::from_polygons_impl(pts, faces, {}, {}, surfaces, holes, tolerance);
  if (!obj) {
    std::fprintf(stderr, "solid fixture: %s\n", obj.error().message().c_str());
    std::abort();
  }
  return std::move(*obj);
}

/// The eight corners of the box [lo, hi], numbered bit-wise: bit 0 → x, bit 1 → y, bit 2 → z.
inline std::vector<Point3> box_points(const Point3& lo, const Point3& hi) {
  std::vector<Point3> pts;
  for (int i = 0; i < 8; ++i) pts.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
  return pts;
}

/// The six outward-wound quadrilaterals of `box_points`: -z, +z, -y, +y, -x, +x.
inline std::vector<IndexRing> box_faces() {
  return {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
}

/// A closed axis-aligned box [lo, hi] (tolerance 1e-9 unless given).
inline Object make_box(const Point3& lo = {0, 0, 0}, const Point3& hi = {1, 1, 1},
                       double tolerance = kernel::tol::POINT_MERGE) {
  return build_solid(box_points(lo, hi), box_faces(), {}, {}, tolerance);
}

/// The box without its top (+z) face: an open surface of five squares.
inline Object make_open_box(const Point3& lo = {0, 0, 0}, const Point3& hi = {1, 1, 1}) {
  auto faces = box_faces();
  faces.erase(faces.begin() + 1);
  return build_solid(box_points(lo, hi), faces);
}

struct CylinderSpec {
  int segments = 24;
  double radius = 0.5;
  double height = 1.0;
  Point3 centre{0, 0, 0};
  int rows = 1;            ///< rows of wall faces stacked along the axis
  bool split_top = false;  ///< a chord from top vertex 0 to top vertex segments/2 splits the top cap
};

/// Closed cylinder along +z: two flat caps and `segments` × `rows` four-sided wall faces that claim
/// the cylinder. Points: ring r (0 = bottom) holds indices r·segments .. r·segments + segments − 1.
inline Object make_cylinder(const CylinderSpec& s) {
  std::vector<Point3> pts;
  for (int r = 0; r <= s.rows; ++r) {
    const double z = s.centre.z + s.height * r / s.rows;
    for (int i = 0; i < s.segments; ++i) {
      const double a = 2.0 * std::numbers::pi * i / s.segments;
      pts.push_back({s.centre.x + s.radius * std::cos(a), s.centre.y + s.radius * std::sin(a), z});
    }
  }
  const auto at = [&](int r, int i) { return static_cast<std::size_t>(r * s.segments + (i % s.segments)); };
  std::vector<IndexRing> faces;
  std::vector<std::optional<kernel::SurfaceRef>> surfaces;
  const kernel::SurfaceRef claim{s.centre, {0, 0, 1}, s.radius};
  IndexRing bottom;
  for (int i = s.segments - 1; i >= 0; --i) bottom.push_back(at(0, i));
  faces.push_back(bottom);
  surfaces.push_back(std::nullopt);
  if (s.split_top) {
    const int h = s.segments / 2;
    IndexRing a, b;
    for (int i = 0; i <= h; ++i) a.push_back(at(s.rows, i));
    for (int i = h; i <= s.segments; ++i) b.push_back(at(s.rows, i));
    faces.push_back(a);
    faces.push_back(b);
    surfaces.push_back(std::nullopt);
    surfaces.push_back(std::nullopt);
  } else {
    IndexRing top;
    for (int i = 0; i < s.segments; ++i) top.push_back(at(s.rows, i));
    faces.push_back(top);
    surfaces.push_back(std::nullopt);
  }
  for (int r = 0; r < s.rows; ++r) {
    for (int i = 0; i < s.segments; ++i) {
      faces.push_back({at(r, i), at(r, i + 1), at(r + 1, i + 1), at(r + 1, i)});
      surfaces.push_back(claim);
    }
  }
  return build_solid(pts, faces, surfaces);
}

/// The signed volume enclosed by all of an object's faces.
inline double volume(const kernel::Object& o) { return kernel::component_signed_volume(o, o.faces.key_list()); }

/// A torus of nu × nv planar quads (tube radius 5 around a circle of radius 20 in z = 0).
inline Object torus(std::size_t nu, std::size_t nv) {
  std::vector<Point3> pts;
  std::vector<IndexRing> faces;
  for (std::size_t i = 0; i < nu; ++i) {
    const double u = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(nu);
    for (std::size_t j = 0; j < nv; ++j) {
      const double v = 2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(nv);
      const double rr = 20.0 + 5.0 * std::cos(v);
      pts.push_back({rr * std::cos(u), rr * std::sin(u), 5.0 * std::sin(v)});
    }
  }
  auto at = [&](std::size_t i, std::size_t j) { return (i % nu) * nv + (j % nv); };
  for (std::size_t i = 0; i < nu; ++i) {
    for (std::size_t j = 0; j < nv; ++j) faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  }
  return build_solid(pts, faces);
}

}  // namespace zuv::fixtures
