// Plane geometry shared by the locators, picking queries and face descriptions. The constants and
// comparisons are part of the contract: locator tie-breaks rest on them.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "kernel/geom/math.hpp"

namespace zuv::api::geom {

using kernel::Plane;
using kernel::Point3;
using kernel::Vec3;

/// A ring of points in loop order; the last point joins back to the first (not repeated).
using Ring = std::vector<Point3>;

/// Parameter t ≥ 0 where origin + t·direction meets the plane; none when |n·direction| < 1e-15 or the
/// plane lies behind the origin. t is in multiples of `direction` (which need not be unit length).
[[nodiscard]] std::optional<double> ray_plane_t(const Point3& origin, const Vec3& direction, const Plane& plane);

/// Half the sum of pᵢ × pᵢ₊₁ over the ring (closing pair included): normal × area for a planar ring.
[[nodiscard]] Vec3 area_vector(std::span<const Point3> ring);

/// Area centroid of a face with holes; the plain mean of the outer ring when the area vanishes.
[[nodiscard]] Point3 face_centroid(std::span<const Point3> outer, std::span<const Ring> holes);

/// Even-odd containment on the projection chosen by the largest normal component (no tolerance).
[[nodiscard]] bool ring_contains(std::span<const Point3> ring, const Vec3& normal, const Point3& p);

/// Inside the outer ring and inside none of the holes.
[[nodiscard]] bool face_contains(std::span<const Point3> outer, std::span<const Ring> holes, const Vec3& normal,
                                 const Point3& p);

/// Distance from p to the segment a–b (to a when |ab|² ≤ 2⁻⁵²).
[[nodiscard]] double point_segment_distance(const Point3& p, const Point3& a, const Point3& b);

}  // namespace zuv::api::geom
