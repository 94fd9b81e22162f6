// The 2D predicates on ring vertices.
#include "tessellate/ring.hpp"

#include <algorithm>
#include <cmath>

namespace zuv::tessellate {

double ring_area_2d(std::span<const RingVertex> points, std::span<const std::uint32_t> ring) {
  if (ring.size() < 3) return 0.0;
  double sum = 0.0;
  const RingVertex& p0 = points[ring[0]];
  for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
    sum += signed_area(p0, points[ring[i]], points[ring[i + 1]]);
  }
  return sum;
}

bool point_in_triangle_2d(const RingVertex& a, const RingVertex& b, const RingVertex& c, const RingVertex& p) {
  const double d1 = signed_area(c, a, p);
  const double d2 = signed_area(a, b, p);
  const double d3 = signed_area(b, c, p);
  return (d1 > 0.0 && d2 > 0.0 && d3 > 0.0) || (d1 < 0.0 && d2 < 0.0 && d3 < 0.0);
}

bool point_on_segment_2d(const RingVertex& a, const RingVertex& b, const RingVertex& p) {
  const double du = b.u - a.u;
  const double dv = b.v - a.v;
  const double cross = du * (p.v - a.v) - dv * (p.u - a.u);
  const double len = std::sqrt(du * du + dv * dv);
  // The cross product is the length times the distance from the line. Its slack of
  // (len + 1)·1e-12 allows a distance of about 1e-12 / len, which on short segments exceeds the
  // ring's own size (every point of a micrometre circle would lie "on" every chord), so below
  // a few millimetres the slack shrinks with the segment: at most 1e-7 of its length in distance.
  if (!(std::fabs(cross) <= std::min((len + 1.0) * 1e-12, 1e-7 * len * len))) return false;
  if (std::fabs(du) >= std::fabs(dv)) {
    return p.u > std::min(a.u, b.u) && p.u < std::max(a.u, b.u);
  }
  return p.v > std::min(a.v, b.v) && p.v < std::max(a.v, b.v);
}

bool segments_intersect_2d(const RingVertex& p1, const RingVertex& p2, const RingVertex& q1, const RingVertex& q2) {
  const double d1 = signed_area(q1, q2, p1);
  const double d2 = signed_area(q1, q2, p2);
  if (!((d1 > 0.0 && d2 < 0.0) || (d1 < 0.0 && d2 > 0.0))) return false;
  const double d3 = signed_area(p1, p2, q1);
  const double d4 = signed_area(p1, p2, q2);
  return (d3 > 0.0 && d4 < 0.0) || (d3 < 0.0 && d4 > 0.0);
}

bool in_cone_2d(const RingVertex& prev, const RingVertex& cur, const RingVertex& next, const RingVertex& target) {
  if (signed_area(cur, next, prev) >= 0.0) {
    return signed_area(cur, target, prev) > 0.0 && signed_area(target, cur, next) > 0.0;
  }
  return !(signed_area(cur, target, next) >= 0.0 && signed_area(target, cur, prev) >= 0.0);
}

}  // namespace zuv::tessellate
