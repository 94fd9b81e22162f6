// Pieces of region tracing shared by the full trace and the incremental one, so both give the
// same bits: the angle order around a vertex, dangling-walk removal and the holder box test.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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
///
/// The entries sit on a cyclic list so a removal costs O(1) and the whole call O(n), giving
/// the same result as erasing from the vector and rescanning. When a removal takes the last
/// entry, only the first and the last positions get new neighbours; all others were already
/// scanned clean, so from then on only those two are checked.
template <class T>
void remove_spikes(std::vector<T>& c) {
  const std::size_t n = c.size();
  if (n < 3) return;
  std::vector<std::uint32_t> next(n), prev(n);
  for (std::size_t i = 0; i < n; ++i) {
    next[i] = static_cast<std::uint32_t>(i + 1 == n ? 0 : i + 1);
    prev[i] = static_cast<std::uint32_t>(i == 0 ? n - 1 : i - 1);
  }
  std::uint32_t head = 0;
  std::size_t count = n;
  std::uint32_t at = head;  // next position to scan
  bool ends_only = false;   // every position but the first and the last is clean
  const auto spike = [&](std::uint32_t i) { return c[prev[i]] == c[next[i]]; };
  const auto unlink = [&](std::uint32_t i) {
    next[prev[i]] = next[i];
    prev[next[i]] = prev[i];
    if (i == head) head = next[i];
    --count;
  };
  while (count >= 3) {
    const std::uint32_t tail = prev[head];
    std::uint32_t found = static_cast<std::uint32_t>(n);
    if (ends_only) {
      if (spike(head)) {
        found = head;
      } else if (spike(tail)) {
        found = tail;
      }
    } else {
      for (std::uint32_t i = at;; i = next[i]) {
        if (spike(i)) {
          found = i;
          break;
        }
        if (i == tail) break;
      }
    }
    if (found == n) break;
    const std::uint32_t i = found, j = next[i];
    const bool takes_last = i == tail || j == tail;
    // The lower of the two positions: the first entry when the pair wraps around the end.
    const std::uint32_t lo = (i == tail) ? j : i;
    const bool near_front = lo == head || prev[lo] == head;
    const std::uint32_t back = prev[prev[lo]];
    unlink(j);
    unlink(i);
    if (takes_last) {
      ends_only = true;
    } else if (!ends_only) {
      at = near_front ? head : back;
    }
  }
  if (count == n) return;
  std::vector<T> out;
  out.reserve(count);
  for (std::size_t k = 0, i = head; k < count; ++k, i = next[i]) out.push_back(c[i]);
  c = std::move(out);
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
