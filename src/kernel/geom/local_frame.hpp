// A frame near the origin in which an operation works on geometry that lies far from it.
#pragma once

#include <cmath>
#include <optional>

#include "kernel/geom/aabb.hpp"
#include "kernel/geom/math.hpp"

namespace zuv::kernel {

/// world = origin + scale · local. Past about 70 km the coordinates of a model round by more than
/// the absolute point tolerance, so an operation whose tests measure in that tolerance (a
/// boolean's arrangement, a slice, a sweep) can no longer tell touching from apart there. In
/// this frame the same operation runs near the origin, on the geometry shrunk by `scale`, so
/// that each of its absolute tolerances stands for `scale` times as much in the model: about the
/// coordinates' rounding (`tol::at_magnitude`), as everywhere else. Both maps are exact for
/// points whose difference from `origin` a double holds (whole-metre origin, power-of-two
/// scale); only the way back rounds, once, to the model's own coordinates.
struct LocalFrame {
  Point3 origin;           ///< whole metres
  double scale = 1.0;      ///< a power of two, at least 1
  double magnitude = 0.0;  ///< the largest coordinate magnitude of the geometry in the model

  /// The frame for geometry within `box`: none where the absolute tolerances hold (the rounding
  /// of the box's largest coordinate, `tol::ROUNDING_REL` times it, is not coarser than
  /// `tol::POINT_MERGE`), for an empty box, and for one with a bound that is not finite. The
  /// scale is the largest power of two below that rounding over `tol::POINT_MERGE` (1 up to
  /// twice it), so the point tolerance in the frame stands for less than the rounding in the
  /// model, and the rounding the geometry carries into the frame is more than the point
  /// tolerance there, at most twice it.
  static std::optional<LocalFrame> around(const Aabb3& box) {
    if (box.empty()) return std::nullopt;
    const double magnitude = box.max_abs();
    if (!std::isfinite(magnitude)) return std::nullopt;
    const double ratio = tol::ROUNDING_REL * magnitude / tol::POINT_MERGE;
    if (!(ratio > 1.0)) return std::nullopt;
    int e = std::ilogb(ratio);
    if (std::ldexp(1.0, e) == ratio) --e;
    const Point3 c = box.center();
    return LocalFrame{{std::round(c.x), std::round(c.y), std::round(c.z)}, std::ldexp(1.0, e), magnitude};
  }

  /// The frame at the box's whole-metre centre, unscaled: for geometry nearer than `around`
  /// reaches, whose absolute tolerances hold but whose planes, worked out from coordinates of
  /// hundreds of metres or more, carry the rounding of those coordinates (a normal tilted by some
  /// ε·M, which moves the plane by about ε·M² across the model). Fitted again in this frame from
  /// their points, the planes hold their faces as near the origin. None for an empty box, one
  /// with a bound that is not finite, and one whose centre rounds to the origin.
  static std::optional<LocalFrame> centred(const Aabb3& box) {
    if (box.empty()) return std::nullopt;
    const double magnitude = box.max_abs();
    if (!std::isfinite(magnitude)) return std::nullopt;
    const Point3 c = box.center();
    const Point3 origin{std::round(c.x), std::round(c.y), std::round(c.z)};
    if (origin.x == 0.0 && origin.y == 0.0 && origin.z == 0.0) return std::nullopt;
    return LocalFrame{origin, 1.0, magnitude};
  }

  Point3 to_local(const Point3& p) const { return Point3::from_vec((p - origin) * (1.0 / scale)); }
  Point3 to_world(const Point3& p) const { return origin + p.to_vec() * scale; }
  /// The same plane (normal kept, offset carried over).
  Plane to_local(const Plane& p) const { return {p.normal, (p.d - p.normal.dot(origin.to_vec())) * (1.0 / scale)}; }
  Plane to_world(const Plane& p) const { return {p.normal, p.d * scale + p.normal.dot(origin.to_vec())}; }
  CurveGeom to_local(const CurveGeom& c) const { return {to_local(c.center), to_local(c.radius)}; }
  CurveGeom to_world(const CurveGeom& c) const { return {to_world(c.center), to_world(c.radius)}; }
  /// A length or distance.
  double to_local(double length) const { return length * (1.0 / scale); }
  double to_world(double length) const { return length * scale; }

  /// A solid's tolerance in the frame: the one its checks measure in the model (its own, or the
  /// coordinates' rounding where coarser, `tol::at_magnitude`), shrunk, so above the point
  /// tolerance. A NaN tolerance gives the rounding.
  double tolerance_to_local(double tolerance) const { return to_local(tol::at_magnitude(tolerance, magnitude)); }
  /// The magnitude, in the frame's units, whose rounding the geometry carries into it: what
  /// `Object::validate` is told, so that it measures there as it would in the model.
  double reach() const { return to_local(magnitude); }
};

}  // namespace zuv::kernel
