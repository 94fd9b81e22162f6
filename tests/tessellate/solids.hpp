// Solids for the triangulation, re-faceting and export tests: boxes and faceted cylinders whose
// wall faces claim their cylinder.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <tuple>
#include <vector>

#include "kernel/topo/topo.hpp"

// Benchmarks include these fixtures without GoogleTest: a broken fixture then stops the run.
#ifdef ZUV_SOLIDS_WITHOUT_GTEST
#define ZUV_FIXTURE_FAILED(text) (std::fprintf(stderr, "solid fixture: %s\n", (text).c_str()), std::abort())
#else
#include <gtest/gtest.h>
#define ZUV_FIXTURE_FAILED(text) ADD_FAILURE() << "solid fixture: " << (text)
#endif

namespace zuv::tessellate::testing {

using kernel::IndexRing;
using kernel::Object;
using kernel::Point3;

inline Object build_or_fail(const std::vector<Point3>& pts, const std::vector<IndexRing>& faces,
                            const std::vector<std::optional<kernel::SurfaceRef>>& surfaces = {},
                            const std::vector<std::vector<IndexRing>>& holes = {}) {
  auto obj = Object::from_polygons_impl(pts, faces, {}, {}, surfaces, holes, kernel::tol::POINT_MERGE);
  if (!obj) ZUV_FIXTURE_FAILED(obj.error().message());
  return obj ? std::move(*obj) : Object::empty();
}

/// Axis-aligned box [lo, hi] with outward faces: -z, +z, -y, +y, -x, +x.
inline Object make_box(Point3 lo = {0, 0, 0}, Point3 hi = {1, 1, 1}) {
  std::vector<Point3> pts;
  for (int i = 0; i < 8; ++i) pts.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
  return build_or_fail(pts, {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}});
}

struct CylinderSpec {
  int segments = 24;
  double radius = 0.5;
  double height = 1.0;
  Point3 centre{0, 0, 0};
  int rows = 1;             ///< rows of wall faces stacked along the axis
  bool split_top = false;   ///< a chord from top vertex 0 to top vertex segments/2 splits the top cap
};

/// Closed cylinder along +z: two flat caps and `segments` × `rows` four-sided wall faces.
/// Points: ring r (0 = bottom) holds indices r·segments .. r·segments + segments − 1.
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
  return build_or_fail(pts, faces, surfaces);
}

/// Signed volume of a triangle soup (nine coordinates per triangle).
inline double soup_volume(const std::vector<double>& t) {
  double v = 0.0;
  for (std::size_t k = 0; k + 9 <= t.size(); k += 9) {
    const double ax = t[k], ay = t[k + 1], az = t[k + 2];
    const double bx = t[k + 3], by = t[k + 4], bz = t[k + 5];
    const double cx = t[k + 6], cy = t[k + 7], cz = t[k + 8];
    v += ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
  }
  return v / 6.0;
}

/// True when every directed edge of the soup is matched by exactly one reverse edge (exact
/// coordinates): the triangles close up with consistent winding.
inline bool soup_is_closed(const std::vector<double>& t) {
  using P = std::tuple<double, double, double>;
  std::map<std::pair<P, P>, int> count;
  for (std::size_t k = 0; k + 9 <= t.size(); k += 9) {
    for (int e = 0; e < 3; ++e) {
      const std::size_t a = k + static_cast<std::size_t>(e) * 3, b = k + static_cast<std::size_t>((e + 1) % 3) * 3;
      count[{P{t[a], t[a + 1], t[a + 2]}, P{t[b], t[b + 1], t[b + 2]}}] += 1;
    }
  }
  for (const auto& [e, n] : count) {
    auto it = count.find({e.second, e.first});
    if (n != 1 || it == count.end() || it->second != 1) return false;
  }
  return true;
}

}  // namespace zuv::tessellate::testing
