// Planar predicates on rings of 3D points lying in one plane.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kernel/geom/math.hpp"

namespace zuv::kernel::geom2d {

/// How `plane_axes` picks its first axis u; every rule gives v = normal × u, so (u, v, normal) is
/// right-handed. The rules give different bases for the same plane, and what each caller stores
/// or draws depends on its own, so a caller names the rule it was built on.
enum class BasisRule {
  /// The normal crossed with the world axis it uses least (ties: x, then y, then z); the
  /// normal need not be unit length. The kernel's rule.
  LeastAxis,
  /// The world x axis (y when |n.x| > 0.9) projected into the plane: where drawn circles and
  /// arcs start.
  ProjectedX,
  /// The world x axis (y when |n.x| >= 0.9) crossed with the normal: texture coordinates of
  /// tessellated faces.
  CrossedX,
};

/// Two unit axes spanning the plane. The normal must not be zero (a broken invariant), and must
/// be unit length for `ProjectedX` and `CrossedX`.
std::pair<Vec3, Vec3> plane_axes(const Vec3& normal, BasisRule rule = BasisRule::LeastAxis);

/// Even-odd containment in the plane's axes; no tolerance (boundary points may fall either
/// way). An empty ring contains nothing.
bool point_inside_polygon(const Point3& point, std::span<const Point3> ring, const Vec3& normal);
/// The same test with the plane's axes (`plane_axes` of its normal) worked out by the caller,
/// who tests many rings of one plane.
bool point_inside_polygon(const Point3& point, std::span<const Point3> ring, const std::pair<Vec3, Vec3>& axes);

/// Shoelace area in the plane's axes: positive for a counterclockwise ring seen from the tip of
/// the normal; 0 for an empty ring.
double signed_area_on_plane(std::span<const Point3> ring, const Vec3& normal);
/// The same area with the plane's axes worked out by the caller (same bits).
double signed_area_on_plane(std::span<const Point3> ring, const std::pair<Vec3, Vec3>& axes);

/// No two non-adjacent edges of the closed ring intersect or touch.
bool polygon_is_simple(std::span<const Point3> ring);

/// Some edge of ring a intersects or touches some edge of ring b (both closed).
bool boundaries_contact(std::span<const Point3> a, std::span<const Point3> b);

/// The closed segments p1p2 and q1q2 cross or touch (collinear overlap and shared end points
/// count).
bool segments_intersect(const Point3& p1, const Point3& p2, const Point3& q1, const Point3& q2);

/// Largest-magnitude component of (b − a) × (c − a): orientation of c about the line a→b.
double cross_z(const Point3& a, const Point3& b, const Point3& c);

/// p lies in the axis-aligned box of a and b grown by 1e-9.
bool on_segment(const Point3& a, const Point3& b, const Point3& p);

/// Distance from p to the closed segment ab is at most 1e-9.
bool point_near_segment(const Point3& p, const Point3& a, const Point3& b);

/// A point strictly inside `outer` and outside every hole, or none.
std::optional<Point3> interior_point_of_loops(std::span<const Point3> outer, std::span<const std::vector<Point3>> holes,
                                              const Plane& plane);

}  // namespace zuv::kernel::geom2d
