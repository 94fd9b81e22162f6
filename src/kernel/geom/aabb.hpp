// Axis-aligned boxes: the one box type every layer measures, culls and frames with.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/geom/math.hpp"

namespace zuv::kernel {

/// A box in space. The default box is empty (every bound infinite the wrong way round), so
/// adding points to it gives their box. A NaN coordinate of an added point is skipped.
struct Aabb3 {
  Point3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::infinity()};
  Point3 hi{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity()};

  friend constexpr bool operator==(const Aabb3&, const Aabb3&) = default;

  /// The box holding one point.
  static constexpr Aabb3 of_point(const Point3& p) { return {p, p}; }

  /// Grows the box to hold `p`; a NaN coordinate leaves that axis as it was.
  constexpr void add(const Point3& p) {
    if (p.x < lo.x) lo.x = p.x;
    if (p.y < lo.y) lo.y = p.y;
    if (p.z < lo.z) lo.z = p.z;
    if (p.x > hi.x) hi.x = p.x;
    if (p.y > hi.y) hi.y = p.y;
    if (p.z > hi.z) hi.z = p.z;
  }
  /// Grows the box to hold `b` (an empty `b` changes nothing).
  constexpr void add(const Aabb3& b) {
    if (b.lo.x < lo.x) lo.x = b.lo.x;
    if (b.lo.y < lo.y) lo.y = b.lo.y;
    if (b.lo.z < lo.z) lo.z = b.lo.z;
    if (b.hi.x > hi.x) hi.x = b.hi.x;
    if (b.hi.y > hi.y) hi.y = b.hi.y;
    if (b.hi.z > hi.z) hi.z = b.hi.z;
  }
  /// Whether nothing was added (some lower bound above its upper bound).
  [[nodiscard]] constexpr bool empty() const { return lo.x > hi.x || lo.y > hi.y || lo.z > hi.z; }
  /// The box grown by `m` on every side.
  [[nodiscard]] constexpr Aabb3 grown(double m) const {
    return {{lo.x - m, lo.y - m, lo.z - m}, {hi.x + m, hi.y + m, hi.z + m}};
  }
  /// Whether the two boxes share a point, touching included. A box with a NaN bound meets
  /// everything, so a culling test never drops a pair it cannot rule out.
  [[nodiscard]] constexpr bool meets(const Aabb3& b) const {
    return !(b.lo.x > hi.x || b.hi.x < lo.x || b.lo.y > hi.y || b.hi.y < lo.y || b.lo.z > hi.z || b.hi.z < lo.z);
  }
  /// The part both boxes hold: empty when they do not meet, flat where they only touch.
  [[nodiscard]] constexpr Aabb3 common(const Aabb3& b) const {
    return {{b.lo.x > lo.x ? b.lo.x : lo.x, b.lo.y > lo.y ? b.lo.y : lo.y, b.lo.z > lo.z ? b.lo.z : lo.z},
            {b.hi.x < hi.x ? b.hi.x : hi.x, b.hi.y < hi.y ? b.hi.y : hi.y, b.hi.z < hi.z ? b.hi.z : hi.z}};
  }
  /// Whether `b` lies inside this box, touching included.
  [[nodiscard]] constexpr bool contains(const Aabb3& b) const {
    return lo.x <= b.lo.x && lo.y <= b.lo.y && lo.z <= b.lo.z && b.hi.x <= hi.x && b.hi.y <= hi.y && b.hi.z <= hi.z;
  }
  [[nodiscard]] constexpr Point3 center() const { return {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2}; }
  /// The largest magnitude of any bound.
  [[nodiscard]] double max_abs() const {
    return std::max(
        {std::fabs(lo.x), std::fabs(lo.y), std::fabs(lo.z), std::fabs(hi.x), std::fabs(hi.y), std::fabs(hi.z)});
  }
  /// Whether the ray o + t·d, t ≥ 0, enters the box (slab test). A zero component of `d` keeps
  /// the ray in its slab on that axis.
  [[nodiscard]] bool hit_by_ray(const Point3& o, const Vec3& d) const {
    double t0 = 0.0, t1 = std::numeric_limits<double>::infinity();
    const double os[3] = {o.x, o.y, o.z}, ds[3] = {d.x, d.y, d.z};
    const double ls[3] = {lo.x, lo.y, lo.z}, hs[3] = {hi.x, hi.y, hi.z};
    for (int k = 0; k < 3; ++k) {
      if (ds[k] == 0.0) {
        if (os[k] < ls[k] || os[k] > hs[k]) return false;
        continue;
      }
      double a = (ls[k] - os[k]) / ds[k], b = (hs[k] - os[k]) / ds[k];
      if (a > b) std::swap(a, b);
      t0 = std::max(t0, a);
      t1 = std::min(t1, b);
      if (t0 > t1) return false;
    }
    return true;
  }
};

/// A box in a plane, over (x, y) or a plane's own (u, v). Same rules as `Aabb3`.
struct Aabb2 {
  double lo_x = std::numeric_limits<double>::infinity();
  double lo_y = std::numeric_limits<double>::infinity();
  double hi_x = -std::numeric_limits<double>::infinity();
  double hi_y = -std::numeric_limits<double>::infinity();

  friend constexpr bool operator==(const Aabb2&, const Aabb2&) = default;

  constexpr void add(double x, double y) {
    if (x < lo_x) lo_x = x;
    if (y < lo_y) lo_y = y;
    if (x > hi_x) hi_x = x;
    if (y > hi_y) hi_y = y;
  }
  constexpr void add(const Aabb2& b) {
    if (b.lo_x < lo_x) lo_x = b.lo_x;
    if (b.lo_y < lo_y) lo_y = b.lo_y;
    if (b.hi_x > hi_x) hi_x = b.hi_x;
    if (b.hi_y > hi_y) hi_y = b.hi_y;
  }
  [[nodiscard]] constexpr bool empty() const { return lo_x > hi_x || lo_y > hi_y; }
  [[nodiscard]] constexpr Aabb2 grown(double m) const { return {lo_x - m, lo_y - m, hi_x + m, hi_y + m}; }
  /// Touching included; a NaN bound meets everything.
  [[nodiscard]] constexpr bool meets(const Aabb2& b) const {
    return !(b.lo_x > hi_x || b.hi_x < lo_x || b.lo_y > hi_y || b.hi_y < lo_y);
  }
  /// Whether (x, y) lies inside, touching included; NaN lies inside.
  [[nodiscard]] constexpr bool holds(double x, double y) const {
    return !(x < lo_x || x > hi_x || y < lo_y || y > hi_y);
  }
};

}  // namespace zuv::kernel
