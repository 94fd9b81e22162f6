// Solids for the triangulation, re-faceting and export tests (the shared boxes and cylinders), and
// checks on triangle soups.
#pragma once

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "kernel/topo/topo.hpp"
#include "support/solids.hpp"

namespace zuv::tessellate::testing {

using fixtures::CylinderSpec;
using fixtures::make_box;
using fixtures::make_cylinder;
using kernel::IndexRing;
using kernel::Object;
using kernel::Point3;

inline Object build_or_fail(const std::vector<Point3>& pts, const std::vector<IndexRing>& faces,
                            const std::vector<std::optional<kernel::SurfaceRef>>& surfaces = {},
                            const std::vector<std::vector<IndexRing>>& holes = {}) {
  return fixtures::build_solid(pts, faces, surfaces, holes);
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
