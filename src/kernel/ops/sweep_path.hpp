// Follow-me path preparation: bringing a path into the form a sweep attempt works with, its first
// point on the profile plane and its first segment leaving that plane perpendicularly.
#pragma once

#include <cmath>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "kernel/geom/math.hpp"
#include "kernel/ops/follow_me_error.hpp"

namespace zuv::kernel {

/// Optional circle per path segment (segment i from point i to point i+1, cyclically when
/// closed); a missing or absent entry is a straight segment.
using PathCircles = std::vector<std::optional<CurveGeom>>;

/// A path ready for the stations of one attempt.
struct PreparedPath {
  std::vector<Point3> points;
  PathCircles circles;  ///< exactly one entry per segment
  bool closed = false;
  /// Closed path cut at a vertex where only one side is perpendicular to the profile plane: the
  /// last point repeats the first and the closing segment has length zero.
  bool seamed = false;
};

/// Prepares `points` for attempt `attempt` against the profile plane. An open path is used as
/// given, reversed, or slid along its usable end's direction onto the plane (only attempt 0); a
/// closed path is cut open at the `attempt`-th anchor, nearest the centroid of `outer` first.
/// Refusals: `PathDetachedFromProfile`, `PathSegmentTooShort`, `ProfileNotPerpendicular`.
[[nodiscard]] std::expected<PreparedPath, FollowMeError> prepare_sweep_path(const Plane& plane,
                                                                            std::span<const Point3> outer,
                                                                            std::span<const Point3> points, bool closed,
                                                                            const PathCircles& circles,
                                                                            std::size_t attempt);

/// The circle of segment i, none when absent or beyond the list.
[[nodiscard]] inline std::optional<CurveGeom> path_circle(const PathCircles& circles, std::size_t i) {
  return i < circles.size() ? circles[i] : std::nullopt;
}

/// `v` at unit length; none when shorter than `tol::DEGENERACY` (or not a number).
[[nodiscard]] inline std::optional<Vec3> unit(const Vec3& v) {
  const double len = v.length();
  if (!(len >= tol::DEGENERACY)) return std::nullopt;
  return v / len;
}

/// Both circles are there and are one: centres and radii within `tol::POINT_MERGE`.
[[nodiscard]] inline bool same_circle(const std::optional<CurveGeom>& a, const std::optional<CurveGeom>& b) {
  return a && b && distance_squared(a->center, b->center) <= tol::POINT_MERGE_SQ &&
         std::fabs(a->radius - b->radius) <= tol::POINT_MERGE;
}

/// Plain mean of the points (the origin for none).
[[nodiscard]] Point3 centroid_of(std::span<const Point3> points);

}  // namespace zuv::kernel
