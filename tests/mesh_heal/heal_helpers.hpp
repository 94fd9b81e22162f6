// Small meshes for the healing tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "mesh_heal/mesh.hpp"

namespace zuv::mesh_heal::testing {

/// The corners of the box [lo, hi], bit 0 → x, bit 1 → y, bit 2 → z.
inline std::vector<Point3> box_points(const Point3& lo, const Point3& hi) {
  std::vector<Point3> pts;
  for (int i = 0; i < 8; ++i) pts.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
  return pts;
}

/// The twelve outward triangles of `box_points`, two per side.
inline std::vector<Ring> box_triangles(std::size_t base = 0) {
  const std::vector<Ring> quads = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<Ring> out;
  for (const Ring& q : quads) {
    out.push_back({q[0] + base, q[1] + base, q[2] + base});
    out.push_back({q[0] + base, q[2] + base, q[3] + base});
  }
  return out;
}

inline std::vector<Ring> reversed(std::vector<Ring> rings) {
  for (Ring& r : rings) std::reverse(r.begin(), r.end());
  return rings;
}

/// Every directed edge of the rings has its reverse, and none repeats.
inline bool closed_and_manifold(const std::vector<Ring>& faces) {
  std::set<std::pair<std::size_t, std::size_t>> edges;
  for (const Ring& r : faces)
    for (std::size_t i = 0; i < r.size(); ++i)
      if (!edges.insert({r[i], r[(i + 1) % r.size()]}).second) return false;
  for (const auto& [a, b] : edges)
    if (!edges.contains({b, a})) return false;
  return true;
}

/// Six-fold signed volume of closed rings.
inline double six_volume(const std::vector<Point3>& p, const std::vector<Ring>& faces) {
  double v = 0;
  for (const Ring& r : faces)
    for (std::size_t k = 1; k + 1 < r.size(); ++k)
      v += p[r[0]].to_vec().dot(p[r[k]].to_vec().cross(p[r[k + 1]].to_vec()));
  return v;
}

}  // namespace zuv::mesh_heal::testing
