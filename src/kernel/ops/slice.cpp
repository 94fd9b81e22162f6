// Plane slicing through two slab intersections.
#include "kernel/ops/slice.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "kernel/geom/aabb.hpp"
#include "kernel/geom/local_frame.hpp"
#include "kernel/geom/profile.hpp"
#include "kernel/ops/boolean.hpp"
#include "kernel/ops/extrude.hpp"

namespace zuv::kernel::ops {

namespace {

SliceError from_boolean(const BooleanError& e) {
  switch (e.kind) {
    case BooleanErrorKind::OperandNotSolid: return SliceError::NotSolid;
    case BooleanErrorKind::EmptyResult: return SliceError::PlaneMissesSolid;
    default: return SliceError::Degenerate;
  }
}

// min/max that skip a NaN candidate.
void widen(double v, double& lo, double& hi) {
  if (v < lo) lo = v;
  if (v > hi) hi = v;
}

// The two slabs, positive then negative, that reach from the plane past the solid whose vertex
// positions are `points`, on each side; everything in the coordinates they are given in.
std::expected<std::pair<Object, Object>, SliceError> cutting_slabs(std::span<const Point3> points, const Plane& plane) {
  const Vec3 n = plane.normal;
  const Vec3 h = std::abs(n.x) < tol::AUX_AXIS ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  Vec3 u = h.cross(n);
  if (!(u.length() >= tol::DEGENERACY)) return std::unexpected(SliceError::Degenerate);
  u = u / u.length();
  const Vec3 v = n.cross(u);
  const Point3 o = Point3::from_vec(n * plane.d);

  constexpr double inf = std::numeric_limits<double>::infinity();
  double a_lo = inf, a_hi = -inf, b_lo = inf, b_hi = -inf, c_lo = inf, c_hi = -inf;
  for (const Point3& p : points) {
    const Vec3 rel = p - o;
    widen(u.dot(rel), a_lo, a_hi);
    widen(v.dot(rel), b_lo, b_hi);
    widen(n.dot(rel), c_lo, c_hi);
  }
  if (!(c_hi > tol::POINT_MERGE) || !(c_lo < -tol::POINT_MERGE)) return std::unexpected(SliceError::PlaneMissesSolid);
  const double m = std::max(0.5 * std::max({a_hi - a_lo, b_hi - b_lo, c_hi - c_lo}), 1.0);

  std::vector<Point3> corners{o + u * (a_lo - m) + v * (b_lo - m), o + u * (a_hi + m) + v * (b_lo - m),
                              o + u * (a_hi + m) + v * (b_hi + m), o + u * (a_lo - m) + v * (b_hi + m)};
  auto profile_plane = Plane::from_point_normal(o, n);
  if (!profile_plane) return std::unexpected(SliceError::Degenerate);
  auto profile = Profile::make(*profile_plane, std::move(corners), {});
  if (!profile) return std::unexpected(SliceError::Degenerate);
  auto positive_slab = from_extrusion(*profile, c_hi + m);
  auto negative_slab = from_extrusion(*profile, c_lo - m);
  if (!positive_slab || !negative_slab) return std::unexpected(SliceError::Degenerate);
  return std::pair{std::move(*positive_slab), std::move(*negative_slab)};
}

}  // namespace

std::expected<std::pair<Object, Object>, SliceError> slice(const Object& object, const Plane& plane) {
  if (object.watertight == WatertightState::Open) return std::unexpected(SliceError::NotSolid);
  std::vector<Point3> points;
  points.reserve(object.vertices.size());
  Aabb3 box;
  for (const auto& [key, vx] : object.vertices) {
    points.push_back(vx.pos);
    box.add(vx.pos);
  }
  // Far from the origin, where the coordinates round by more than the point tolerance, the
  // plane's reach through the solid and the slabs are worked in a frame where that tolerance
  // stands for the rounding; the slabs are brought back (the booleans work in a frame of their
  // own).
  const std::optional<LocalFrame> frame = LocalFrame::around(box);
  if (frame)
    for (Point3& p : points) p = frame->to_local(p);
  auto slabs = cutting_slabs(points, frame ? frame->to_local(plane) : plane);
  if (!slabs) return std::unexpected(slabs.error());
  if (frame) {
    slabs->first.to_world(*frame);
    slabs->second.to_world(*frame);
  }

  auto positive = boolean::execute(boolean::kIntersect, object, slabs->first, Transform::identity());
  if (!positive) return std::unexpected(from_boolean(positive.error()));
  auto negative = boolean::execute(boolean::kIntersect, object, slabs->second, Transform::identity());
  if (!negative) return std::unexpected(from_boolean(negative.error()));
  if (!positive->validate() || !negative->validate()) return std::unexpected(SliceError::Degenerate);
  return std::pair{std::move(*positive), std::move(*negative)};
}

}  // namespace zuv::kernel::ops
