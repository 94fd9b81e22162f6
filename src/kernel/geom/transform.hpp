// Affine transforms: a 3x3 linear part and a translation.
#pragma once

#include <array>
#include <cmath>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "kernel/base/error.hpp"
#include "kernel/geom/math.hpp"

namespace zuv::kernel {

enum class TransformError { Singular, DegenerateAxis, Reflection };
inline constexpr ErrorText kTransformErrorTexts[] = {
    {"Singular", "transform is singular"},
    {"DegenerateAxis", "rotation axis too short to define a direction"},
    {"Reflection", "transform flips orientation (negative determinant)"},
};
constexpr std::span<const ErrorText> error_texts(TransformError) { return kTransformErrorTexts; }

/// Maps a point p to M·p + t and a vector v to M·v. `m` holds M row by row
/// (m00, m01, m02, m10, ..., m22); the twelve numbers are m followed by t.
struct Transform {
  std::array<double, 9> m{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  Vec3 t{};

  friend constexpr bool operator==(const Transform&, const Transform&) = default;

  static constexpr Transform identity() { return {}; }
  static constexpr Transform translation(const Vec3& v) { return Transform{{1, 0, 0, 0, 1, 0, 0, 0, 1}, v}; }
  /// Uniform scale by s about the origin.
  static constexpr Transform scale(double s) { return Transform{{s, 0, 0, 0, s, 0, 0, 0, s}, {}}; }
  /// Linear part diag(sx, sy, sz), no translation.
  static constexpr Transform diagonal(double sx, double sy, double sz) {
    return Transform{{sx, 0, 0, 0, sy, 0, 0, 0, sz}, {}};
  }
  /// From the twelve numbers in storage order.
  static constexpr Transform from_array(const std::array<double, 12>& a) {
    return Transform{{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]}, {a[9], a[10], a[11]}};
  }
  constexpr std::array<double, 12> to_array() const {
    return {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], t.x, t.y, t.z};
  }

  /// Entry (row, col) of the linear part.
  constexpr double at(int row, int col) const { return m[static_cast<std::size_t>(row * 3 + col)]; }

  Point3 apply_point(const Point3& p) const;
  Vec3 apply_vector(const Vec3& v) const;
  /// Cofactor expansion along the first row.
  double determinant() const;
  /// Applies self first, then `other`.
  Transform then(const Transform& other) const;
  /// `Singular` when |det| < 1e-12.
  [[nodiscard]] std::expected<Transform, TransformError> inverse() const;
  /// Right-handed rotation by `angle` radians about the line through the origin along `axis`.
  /// `DegenerateAxis` when |axis| < 1e-12.
  [[nodiscard]] static std::expected<Transform, TransformError> rotation(const Vec3& axis, double angle);
  /// Uniform scale factor when M is a rotation or reflection times a uniform scale.
  std::optional<double> similarity_scale() const;
  /// Image of a plane with its orientation carried along; `Singular` when |det| < 1e-12.
  /// `magnitude` is the largest coordinate magnitude of the geometry on the plane that the caller
  /// maps with it, before and after the transform (for a solid, its vertices): up to about 1.5 km
  /// the image is the plane of the mapped triangle p0, p0 + u, p0 + v (p0 the plane's point
  /// nearest the origin, u and v unit directions in it), bit for bit; farther out its normal
  /// comes from the linear part alone, which keeps far planes on their faces.
  [[nodiscard]] std::expected<Plane, TransformError> apply_plane(const Plane& plane, double magnitude) const;
  /// The same for a plane that carries no geometry of its own: the magnitude is that of its point
  /// nearest the origin and of that point's image.
  [[nodiscard]] std::expected<Plane, TransformError> apply_plane(const Plane& plane) const;
  /// The larger coordinate magnitude of `p` and of its image: what a point of the geometry on a
  /// plane adds to the magnitude `apply_plane` is told.
  [[nodiscard]] double moved_magnitude(const Point3& p) const {
    return std::fmax(p.max_abs(), apply_point(p).max_abs());
  }

  bool is_finite() const;
};

}  // namespace zuv::kernel
