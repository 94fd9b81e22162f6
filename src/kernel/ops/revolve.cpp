// Revolve recognition, the half-profile cut of a circle centred on the lathe axis.
#include "kernel/ops/revolve.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zuv::kernel {

namespace {

// The radius must exceed the merge tolerance, since a smaller circle would have points that count
// as one. Infinity and NaN fail too.
bool finite_radius(const CurveGeom& c) { return std::isfinite(c.radius) && c.radius > tol::POINT_MERGE; }

// Radial direction of the lathe: in the profile plane, perpendicular to the axis.
Vec3 radial_dir(const PoleAxis& axis, const Vec3& n) {
  // For a unit axis lying in the profile plane the cross product already has length 1. A nearly
  // zero one is returned undivided, which avoids blowing up rounding noise.
  const Vec3 s = axis.direction.cross(n);
  const double len = s.length();
  return len >= tol::DEGENERACY ? s / len : s;
}

// A straddling profile must be a whole circle centred on the axis; answers that circle.
std::optional<CurveGeom> centred_circle(const Profile& profile, const PoleAxis& axis) {
  if (!profile.holes.empty() || profile.outer.size() < 3 || profile.outer_curves.empty()) return std::nullopt;
  const auto& first = profile.outer_curves.front();
  // The comparisons here and below are negated so that a NaN distance rejects the circle instead
  // of slipping through.
  if (!first || !finite_radius(*first) || !(axis.distance(first->center) <= tol::POINT_MERGE)) return std::nullopt;
  for (const Point3& q : profile.outer)
    if (!(std::fabs(distance(q, first->center) - first->radius) <= tol::POINT_MERGE)) return std::nullopt;
  for (std::size_t i = 0; i < profile.outer.size(); ++i) {
    // The curve list may be shorter than the ring; a missing entry is read as no circle instead of
    // indexing past the end.
    const auto c = i < profile.outer_curves.size() ? profile.outer_curves[i] : std::nullopt;
    if (!same_circle(c, first)) return std::nullopt;
  }
  return *first;
}

}  // namespace

double PoleAxis::distance(const Point3& q) const {
  const Vec3 v = q - point;
  // Removes the part of v along the axis and measures the rest, which requires a unit direction.
  // With the axis along z through the origin, (3, 4, 7) loses 7 along z and leaves (3, 4, 0), a
  // distance of 5.
  return (v - direction * v.dot(direction)).length();
}

// Has three outcomes: an empty optional sends the caller to an ordinary sweep, a filled one
// carries the axis, and an error means this is a revolve whose profile cannot be used.
std::expected<std::optional<Revolve>, FollowMeError> recognise_revolve(const Profile& profile,
                                                                       std::span<const Point3> points,
                                                                       const PathCircles& circles) {
  const std::size_t n = points.size();
  if (n < 3 || circles.size() != n) return std::nullopt;
  const auto& first = circles.front();
  if (!first || !finite_radius(*first)) return std::nullopt;
  for (const auto& c : circles)
    if (!same_circle(c, first)) return std::nullopt;
  const auto path_plane = Plane::from_polygon(points);
  if (!path_plane) return std::nullopt;
  const Vec3 a = path_plane->normal;
  const Vec3 nrm = profile.plane.normal;
  // Together with the next test this places the axis in the profile plane: the axis runs parallel
  // to the plane, and the circle's centre, a point of the axis, lies on it.
  if (!(std::fabs(nrm.dot(a)) <= tol::POINT_MERGE)) return std::nullopt;
  if (!(std::fabs(profile.plane.signed_distance(first->center)) <= tol::POINT_MERGE)) return std::nullopt;

  Revolve out{PoleAxis{first->center, a}, std::nullopt};
  const Vec3 s = radial_dir(out.axis, nrm);
  // The first point seeds both bounds, so a profile wholly on one side keeps its true range
  // instead of one stretched to include 0.
  double lo = 0.0, hi = 0.0;
  for (std::size_t i = 0; i < profile.outer.size(); ++i) {
    const double t = s.dot(profile.outer[i] - out.axis.point);
    if (i == 0 || t < lo) lo = t;
    if (i == 0 || t > hi) hi = t;
  }
  // Both sides must be passed by more than the tolerance. A range of 0 to 2 only touches the axis
  // and keeps the given profile; -1 to 1 straddles it and needs the half cut.
  if (hi > tol::POINT_MERGE && lo < -tol::POINT_MERGE) {
    const auto circle = centred_circle(profile, out.axis);
    if (!circle) return std::unexpected(FollowMeError::ProfileCrossesAxis);
    auto half = split_profile_for_pole(profile, out.axis, *circle);
    if (!half) return std::unexpected(half.error());
    out.half = std::move(*half);
  }
  return std::optional<Revolve>{std::move(out)};
}

// Clips the ring against the axis line edge by edge, cleans up the result, restores its winding
// and then reattaches the circle to the edges that are still arcs.
std::expected<Profile, FollowMeError> split_profile_for_pole(const Profile& profile, const PoleAxis& axis,
                                                             const CurveGeom& circle) {
  const Vec3 s = radial_dir(axis, profile.plane.normal);
  const std::vector<Point3>& ring = profile.outer;
  const std::size_t n = ring.size();
  std::vector<Point3> clipped;
  for (std::size_t i = 0; i < n; ++i) {
    const Point3& pi = ring[i];
    const Point3& pj = ring[(i + 1) % n];
    const double ti = s.dot(pi - axis.point), tj = s.dot(pj - axis.point);
    const bool in_i = ti >= -tol::POINT_MERGE, in_j = tj >= -tol::POINT_MERGE;
    // Finds where the edge meets the axis by linear interpolation. With ti = 1 and tj = -3 the
    // factor is 1 / 4, a quarter of the way along. It is called only when exactly one end is
    // inside, so ti and tj differ and the division is defined.
    const auto cross = [&] { return pi + (pj - pi) * (ti / (ti - tj)); };
    if (in_j) {
      // The entry point goes in before pj to keep ring order. Each edge adds its end point but not
      // its start, which the previous edge has already handled.
      if (!in_i) clipped.push_back(cross());
      clipped.push_back(pj);
    } else if (in_i) {
      clipped.push_back(cross());
    }
  }
  // A vertex lying on the axis can appear again as a crossing point, so neighbours within the
  // merge tolerance are reduced to one, including the last against the first.
  std::vector<Point3> out;
  for (const Point3& q : clipped)
    if (out.empty() || distance_squared(out.back(), q) > tol::POINT_MERGE_SQ) out.push_back(q);
  while (out.size() > 1 && distance_squared(out.back(), out.front()) <= tol::POINT_MERGE_SQ) out.pop_back();
  if (out.size() < 3) return std::unexpected(FollowMeError::ProfileCrossesAxis);

  // Sums to twice the area vector of the ring, whose direction shows the winding.
  Vec3 normal;
  for (std::size_t i = 0; i < out.size(); ++i)
    normal += (out[i] - circle.center).cross(out[(i + 1) % out.size()] - circle.center);
  // The ring must wind the way the profile plane's normal expects, so it is reversed on
  // disagreement. This comes before the curves are built, because they are matched to edges by
  // index.
  if (normal.dot(profile.plane.normal) < 0.0) std::reverse(out.begin(), out.end());

  auto made = Profile::make(profile.plane, out, {});
  if (!made) return std::unexpected(FollowMeError::ProfileCrossesAxis);
  std::vector<std::optional<CurveGeom>> curves;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // An edge with both ends on the axis is the straight cut, not an arc. Each remaining edge
    // keeps the full circle's geometry.
    const bool cut =
        axis.distance(out[i]) <= tol::POINT_MERGE && axis.distance(out[(i + 1) % out.size()]) <= tol::POINT_MERGE;
    curves.push_back(cut ? std::nullopt : std::optional<CurveGeom>{circle});
  }
  made->set_curve_attribution(std::move(curves), {});
  return std::move(*made);
}

}  // namespace zuv::kernel
