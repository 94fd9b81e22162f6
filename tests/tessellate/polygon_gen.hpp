// Random simple polygons with holes for the triangulation tests and benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tessellate/ring.hpp"

namespace zuv::tessellate::testing {

inline RingVertex uv_vertex(double u, double v) { return {u, v, 0.0, u, v}; }

/// Star-shaped ring around (cu, cv) with radii in [r_min, r_max]; counter-clockwise unless `cw`.
inline std::vector<RingVertex> star_ring(std::mt19937_64& rng, double cu, double cv, double r_min, double r_max,
                                         int count, bool cw) {
  std::uniform_real_distribution<double> rad(r_min, r_max);
  std::vector<RingVertex> ring;
  for (int i = 0; i < count; ++i) {
    const double a = 2.0 * M_PI * i / count;
    const double r = rad(rng);
    ring.push_back(uv_vertex(cu + r * std::cos(a), cv + r * std::sin(a)));
  }
  if (cw) std::reverse(ring.begin(), ring.end());
  return ring;
}

struct FaceShape {
  std::vector<RingVertex> outer;
  std::vector<std::vector<RingVertex>> holes;
};

/// A square-ish outer ring of side `cells` (with jittered star edges) holding up to one small
/// star hole per unit cell of a `cells` × `cells` grid.
inline FaceShape holed_face(std::uint64_t seed, int cells, int holes, int hole_vertices) {
  std::mt19937_64 rng(seed);
  FaceShape f;
  const double half = cells * 0.5;
  // Outer: star around the centre that encloses the square [−half, half]².
  f.outer = star_ring(rng, 0.0, 0.0, half * 1.45, half * 1.9, 4 * cells + 8, false);
  std::vector<int> slots(static_cast<std::size_t>(cells * cells));
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<int>(i);
  std::shuffle(slots.begin(), slots.end(), rng);
  for (int h = 0; h < holes && h < cells * cells; ++h) {
    const int s = slots[static_cast<std::size_t>(h)];
    const double cu = -half + (s % cells) + 0.5;
    const double cv = -half + (s / cells) + 0.5;
    f.holes.push_back(star_ring(rng, cu, cv, 0.15, 0.45, hole_vertices, true));
  }
  return f;
}

}  // namespace zuv::tessellate::testing
