// Pieces of region tracing shared by the full trace and the incremental one, so both give the
// same bits: the angle order around a vertex, dangling-walk removal and the holder box test.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "kernel/geom/aabb.hpp"
#include "kernel/geom/math.hpp"

namespace zuv::kernel::trace {

/// Angle of (qu, qv) about (pu, pv), both in the plane axes; a NaN sorts last so the order
/// stays total.
inline double angle_toward(double pu, double pv, double qu, double qv) {
  const double ang = std::atan2(qv - pv, qu - pu);
  return std::isnan(ang) ? std::numeric_limits<double>::infinity() : ang;
}

/// Angle of q about p in the plane axes (u, v).
inline double angle_about(const Vec3& u, const Vec3& v, double pu, double pv, const Point3& q) {
  const Vec3 w = q.to_vec();
  return angle_toward(pu, pv, u.dot(w), v.dot(w));
}

/// Removes dangling out-and-back walks: repeatedly the first position whose two cyclic
/// neighbours are one vertex loses itself and its following entry. Positions before the
/// last removal keep their neighbours, so the scan resumes just before it.
template <class T>
void remove_spikes(std::vector<T>& c) {
  std::size_t start = 0;
  while (c.size() >= 3) {
    const std::size_t n = c.size();
    bool removed = false;
    for (std::size_t i = start; i < n; ++i) {
      const std::size_t j = (i + 1 == n) ? 0 : i + 1;
      const std::size_t k = (i == 0) ? n - 1 : i - 1;
      if (!(c[k] == c[j])) continue;
      const std::size_t hi = std::max(i, j), lo = std::min(i, j);
      c.erase(c.begin() + static_cast<std::ptrdiff_t>(hi));
      c.erase(c.begin() + static_cast<std::ptrdiff_t>(lo));
      // Removing the last entry changes the neighbour of position 0: rescan from the start.
      start = (hi == n - 1) ? 0 : (lo >= 2 ? lo - 2 : 0);
      removed = true;
      break;
    }
    if (!removed) return;
  }
}

/// Whether the cycle `now` is the cycle `old` (of the same length) started at another vertex.
template <class Cycle>
bool same_cycle_rotated(const Cycle& old, const Cycle& now) {
  const std::size_t n = now.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (old[k] != now[0]) continue;
    bool all = true;
    for (std::size_t i = 1; i < n && all; ++i) all = old[(k + i) % n] == now[i];
    if (all) return true;
  }
  return false;
}

/// A face's box in plane axes holds (pu, pv), with a margin relative to its size.
inline bool box_holds(double lo_u, double hi_u, double lo_v, double hi_v, double pu, double pv) {
  const double mu = 1e-9 * (1.0 + (hi_u - lo_u)), mv = 1e-9 * (1.0 + (hi_v - lo_v));
  return pu >= lo_u - mu && pu <= hi_u + mu && pv >= lo_v - mv && pv <= hi_v + mv;
}
/// The same for a box over the plane axes (x as u, y as v).
inline bool box_holds(const Aabb2& b, double pu, double pv) {
  return box_holds(b.lo_x, b.hi_x, b.lo_y, b.hi_y, pu, pv);
}

}  // namespace zuv::kernel::trace
