// Ring vertices and the 2D predicates shared by hole bridging, ear clipping and re-faceting.
#pragma once

#include <cstdint>
#include <span>

namespace zuv::tessellate {

/// One vertex of a polygon ring on a face plane: the 3D position rides along with its plane
/// coordinates (u, v); only u and v take part in the 2D work.
struct RingVertex {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  double u = 0.0;
  double v = 0.0;
};

/// Signed area of the triangle (p, q, r) in (u, v); positive when counter-clockwise.
constexpr double signed_area(const RingVertex& p, const RingVertex& q, const RingVertex& r) {
  return ((q.u - p.u) * (r.v - p.v) - (q.v - p.v) * (r.u - p.u)) * 0.5;
}

/// Area of the ring through `ring` (indices into `points`) as a fan from its first point;
/// 0 for fewer than 3 indices.
double ring_area_2d(std::span<const RingVertex> points, std::span<const std::uint32_t> ring);

/// True when p lies strictly inside the triangle (a, b, c), in either orientation; points on an
/// edge or a corner are not inside.
bool point_in_triangle_2d(const RingVertex& a, const RingVertex& b, const RingVertex& c, const RingVertex& p);

/// True when p lies on segment a–b within min((|b − a| + 1)·1e-12, 1e-7·|b − a|²) of cross
/// product and strictly between its ends along the segment's dominant axis; the ends are never
/// "on".
bool point_on_segment_2d(const RingVertex& a, const RingVertex& b, const RingVertex& p);

/// Proper crossing of p1–p2 and q1–q2: each segment's ends lie strictly on opposite sides of
/// the other's line. Touching, shared ends and collinear overlap are not crossings.
bool segments_intersect_2d(const RingVertex& p1, const RingVertex& p2, const RingVertex& q1, const RingVertex& q2);

/// True when `target` lies inside the interior angle at `cur` between `prev` and `next`
/// (counter-clockwise ring).
bool in_cone_2d(const RingVertex& prev, const RingVertex& cur, const RingVertex& next, const RingVertex& target);

}  // namespace zuv::tessellate
