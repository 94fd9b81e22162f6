// A boolean operand's faces as rings of points, and the point and plane tests the stages share.
#include "kernel/ops/boolean_face.hpp"

#include <algorithm>
#include <cmath>

#include "kernel/geom/geom2d.hpp"

namespace zuv::kernel::boolean {

// Copies a solid's faces into self-contained point rings, and holds the geometric tests run on
// such rings. Plane, segment and point matching accept small differences; region containment adds
// no tolerance of its own.
std::vector<FacePoly> face_polys(const Object& object) {
  std::vector<FacePoly> out;
  out.reserve(object.faces.size());
  for (const auto& [key, f] : object.faces) {
    ZUV_INVARIANT(object.loops.contains(f.outer_loop), "face outer loop key is live");
    FacePoly p{f.uv_frame(), f.surface(), object.loop_positions(f.outer_loop), {}, f.plane, f.material};
    for (LoopLink h : f.holes()) p.holes.push_back(object.loop_positions(h));
    out.push_back(std::move(p));
  }
  return out;
}

bool coplanar_planes(const FacePoly& f, const FacePoly& g) {
  ZUV_INVARIANT(!g.outer.empty(), "face has outer points");
  // Only the length of the cross product counts, so planes facing opposite ways also pass.
  return f.plane.normal.cross(g.plane.normal).length() <= kEps &&
         std::abs(f.plane.signed_distance(g.outer.front())) <= kEps;
}

bool seg_eq(const Point3& a1, const Point3& b1, const Point3& a2, const Point3& b2) {
  return (distance_squared(a1, a2) <= kEpsSq && distance_squared(b1, b2) <= kEpsSq) ||
         (distance_squared(a1, b2) <= kEpsSq && distance_squared(b1, a2) <= kEpsSq);
}

std::size_t intern(const Point3& p, std::vector<Point3>& pool) {
  // The first match wins, not the nearest: with pool points at 0 and 1.5e-9 along x, a query at
  // 0.8e-9 returns index 0.
  for (std::size_t i = 0; i < pool.size(); ++i)
    if (distance_squared(pool[i], p) <= kEpsSq) return i;
  pool.push_back(p);
  return pool.size() - 1;
}

bool region_contains(const FacePoly& f, const Point3& p) {
  if (f.outer.empty()) return false;
  const std::pair<Vec3, Vec3> axes = geom2d::plane_axes(f.plane.normal);
  if (!geom2d::point_inside_polygon(p, f.outer, axes)) return false;
  return std::none_of(f.holes.begin(), f.holes.end(),
                      [&](const auto& h) { return geom2d::point_inside_polygon(p, h, axes); });
}

double point_segment_distance(const Point3& p, const Point3& a, const Point3& b) {
  const Vec3 ab = b - a;
  const double len2 = ab.length_squared();
  // A segment shorter than 1e-12 counts as the point a, which avoids dividing by a vanishing len2.
  if (len2 < 1e-24) return (p - a).length();
  // Clamping keeps the nearest point on the segment: for a = 0, b = 2, p = 3 along x, 1.5 becomes
  // 1, giving distance 1.
  const double t = std::clamp((p - a).dot(ab) / len2, 0.0, 1.0);
  return (p - (a + ab * t)).length();
}

}  // namespace zuv::kernel::boolean
