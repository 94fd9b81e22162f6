// Points, vectors, planes, circle claims and the kernel's fixed tolerances.
#pragma once

#include <cmath>
#include <expected>
#include <span>
#include <string>

#include "kernel/base/error.hpp"

namespace zuv::kernel {

/// Fixed absolute tolerances. A solid's own `tolerance` replaces POINT_MERGE where noted.
namespace tol {
/// Coincident points, point-on-segment, on-plane tests, default tolerance of a new solid.
inline constexpr double POINT_MERGE = 1e-9;
/// POINT_MERGE squared, for tests on squared distances.
inline constexpr double POINT_MERGE_SQ = 1e-18;
/// Shortest vector that can be normalised; smallest invertible determinant; shortest axis.
inline constexpr double DEGENERACY = 1e-12;
/// Smallest mean squared column length of a similarity.
inline constexpr double DEGENERACY_SQ = 1e-24;
/// Relative tolerance of the similarity test (times the mean squared column length).
inline constexpr double SIMILARITY_REL = 1e-9;
/// Two unit directions are parallel when |a·b| reaches this.
inline constexpr double PARALLEL = 0.999999999;
/// The image of a plane switches auxiliary axis when |normal.x| reaches this.
inline constexpr double AUX_AXIS = 0.9;
/// Planarity and stored tolerance of solids built from imported meshes.
inline constexpr double IMPORTED = 0.001;
/// Largest offset-vertex displacement, as a multiple of the offset distance.
inline constexpr double OFFSET_LIMIT_FACTOR = 20.0;
/// Rounding allowance relative to the magnitude of the coordinates a test reads: 64 units of the
/// double's epsilon (2^-46, about 1.4e-14). A coordinate of magnitude m is held to within ε·m;
/// evaluating normal·p − d at such a point errs by up to about 8·ε·m (four rounded terms of up
/// to √3·m and |d| in size); each transform that placed the point adds some 2 to 6·ε·m, and
/// Newell's fit of a long ring there is off by up to about 15·ε·m (both measured on boxes and
/// 64- and 1024-sided cylinders moved and turned obliquely up to 1e8 m). 64·ε·m covers these with
/// room for a run of edits and stays far below any length a model resolves: 7e-8 m at 5e6 m.
inline constexpr double ROUNDING_REL = 0x1p-46;
/// Largest coordinate magnitude (metres) an edit may carry a model to. Past 2^53 ≈ 9e15 a double
/// no longer resolves whole metres: a translation that far collapses faces, which the edit
/// commands refuse because the file could not hold them, and a scale, which keeps relative
/// precision, is held to the same reach.
inline constexpr double MAX_COORDINATE = 1e15;
/// Largest coordinate magnitude at which a solid's derived geometry stays finite: plane fitting,
/// validation and the renderers square lengths of cross products of positions, products of four
/// coordinates that overflow a double from about 1.3e77.
inline constexpr double MAX_HELD_COORDINATE = 1e75;

/// `tolerance`, or the rounding allowance of coordinates of magnitude `magnitude` where that is
/// coarser: tolerances are absolute distances, but never finer than the rounding of the
/// coordinates they compare. A NaN magnitude leaves `tolerance`.
inline double at_magnitude(double tolerance, double magnitude) {
  return std::fmax(tolerance, ROUNDING_REL * magnitude);
}
}  // namespace tol

/// Error of the vector and plane constructors.
enum class MathError { DegenerateVector, DegeneratePlane };
inline constexpr ErrorText kMathErrorTexts[] = {
    {"DegenerateVector", "vector is too short to normalise"},
    {"DegeneratePlane", "no plane can be fitted to the points"},
};
constexpr std::span<const ErrorText> error_texts(MathError) { return kMathErrorTexts; }

/// A displacement, direction or normal (metres).
struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  friend constexpr bool operator==(const Vec3&, const Vec3&) = default;

  constexpr Vec3 operator-() const { return {-x, -y, -z}; }
  constexpr Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vec3 operator*(double s) const { return {x * s, y * s, z * s}; }
  constexpr Vec3 operator/(double s) const { return {x / s, y / s, z / s}; }
  friend constexpr Vec3 operator*(double s, const Vec3& v) { return v * s; }
  Vec3& operator+=(const Vec3& o) { return *this = *this + o; }
  Vec3& operator-=(const Vec3& o) { return *this = *this - o; }

  constexpr double dot(const Vec3& o) const { return x * o.x + y * o.y + z * o.z; }
  constexpr Vec3 cross(const Vec3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  constexpr double length_squared() const { return dot(*this); }
  double length() const { return std::sqrt(length_squared()); }
  bool is_finite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

  /// v/|v|; `DegenerateVector` when |v| < 1e-12 (a NaN length passes through as NaN).
  [[nodiscard]] std::expected<Vec3, MathError> normalized() const;

  /// "Vec3 { x: 1.0, y: 2.0, z: 3.0 }".
  std::string debug() const;
};

/// A position (metres).
struct Point3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  friend constexpr bool operator==(const Point3&, const Point3&) = default;

  static constexpr Point3 origin() { return {}; }
  static constexpr Point3 from_vec(const Vec3& v) { return {v.x, v.y, v.z}; }
  constexpr Vec3 to_vec() const { return {x, y, z}; }

  constexpr Vec3 operator-(const Point3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Point3 operator+(const Vec3& v) const { return {x + v.x, y + v.y, z + v.z}; }
  constexpr Point3 operator-(const Vec3& v) const { return {x - v.x, y - v.y, z - v.z}; }
  Point3& operator+=(const Vec3& v) { return *this = *this + v; }

  bool is_finite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
  /// The largest coordinate magnitude, max(|x|, |y|, |z|) (NaN coordinates skipped).
  double max_abs() const { return std::fmax(std::fabs(x), std::fmax(std::fabs(y), std::fabs(z))); }

  /// "Point3 { x: 1.0, y: 2.0, z: 3.0 }".
  std::string debug() const;
};

inline double distance(const Point3& a, const Point3& b) { return (a - b).length(); }
constexpr double distance_squared(const Point3& a, const Point3& b) { return (a - b).length_squared(); }

/// p lies within 1e-9 of the closed segment ab, measured as a distance (a segment shorter than
/// 2^-26 counts as point a). Any NaN on the way makes it false: a point that cannot be placed is
/// never on the segment. (`geom2d::point_near_segment` is the squared-distance test the face
/// splits were built on; near 1e-9 the two may answer differently.)
bool point_on_segment(const Point3& p, const Point3& a, const Point3& b);

/// Points p with normal·p = d; normal is unit length.
struct Plane {
  Vec3 normal{0.0, 0.0, 1.0};
  double d = 0.0;

  friend constexpr bool operator==(const Plane&, const Plane&) = default;

  /// Newell plane of a closed ring; d from the mean of all points (repeats count).
  /// `DegeneratePlane` for fewer than 3 points or a Newell normal shorter than 1e-12.
  [[nodiscard]] static std::expected<Plane, MathError> from_polygon(std::span<const Point3> points);
  /// `DegenerateVector` when |normal| < 1e-12.
  [[nodiscard]] static std::expected<Plane, MathError> from_point_normal(const Point3& point, const Vec3& normal);

  /// normal·p − d; positive on the side the normal points to.
  constexpr double signed_distance(const Point3& p) const { return normal.dot(p.to_vec()) - d; }
  /// Whether p lies on the plane: within `tol::POINT_MERGE`, or within the rounding of the
  /// coordinates the test reads (p's and the offset's, `tol::at_magnitude`) where that is
  /// coarser. False for a point that is not finite.
  bool holds(const Point3& p) const {
    const double t = tol::at_magnitude(tol::POINT_MERGE, std::fmax(p.max_abs(), std::fabs(d)));
    return p.is_finite() && std::fabs(signed_distance(p)) <= t;
  }
};

/// Analytic circle claim: the circle or arc a straight segment was faceted from.
struct CurveGeom {
  Point3 center;
  double radius = 0.0;

  friend constexpr bool operator==(const CurveGeom&, const CurveGeom&) = default;
};

/// Shortest decimal text that reads back to `v`: "1.0", "0.25", "1e-20", "1e16", "NaN", "inf".
std::string debug_f64(double v);

}  // namespace zuv::kernel
