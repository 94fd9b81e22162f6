// One face of a boolean operand as rings of points, the regions a face arrangement gives, and the
// tolerances and point and plane tests every stage of a boolean shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/base/ids.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel::boolean {

inline constexpr double kEps = 1e-9;
inline constexpr double kEpsSq = 1e-18;
inline constexpr double kDegenerate = 1e-12;

/// One face reduced to rings of points, with what a result face cut from it inherits.
struct FacePoly {
  std::optional<UvFrame> uv_frame;
  std::optional<SurfaceRef> surface;
  std::vector<Point3> outer;
  std::vector<std::vector<Point3>> holes;
  Plane plane;
  std::optional<MaterialId> material;
  friend bool operator==(const FacePoly&, const FacePoly&) = default;
};

/// One face of the result before gluing: the fields of the face it was cut from, the rings of
/// the kept region (reversed when flipped).
using OrientedFace = FacePoly;

/// One region of a face arrangement: counter-clockwise outer ring about the plane, clockwise holes.
struct Region {
  static constexpr std::size_t kTraced = static_cast<std::size_t>(-1);
  std::vector<Point3> outer;
  std::vector<std::vector<Point3>> holes;
  /// Empty, or per hole: the index among the arranged face's holes of a hole put back as it was
  /// without being drawn, whose ring is then left empty in `holes` (read it from the face), or
  /// `kTraced` for a ring the arrangement traced.
  std::vector<std::size_t> hole_of_face;
};

/// How face pairs are found. `Indexed` culls pairs by bounding boxes and interns points through
/// a grid; `Plain` tests every pair and scans every list. Both give identical results.
enum class Search : std::uint8_t { Indexed, Plain };

/// A cut segment in a face's plane.
using Segment = std::pair<Point3, Point3>;

/// One `FacePoly` per face, in slot order.
[[nodiscard]] std::vector<FacePoly> face_polys(const Object& object);

/// Parallel planes (|n_f × n_g| ≤ 1e-9) with g's first outer point within 1e-9 of f's plane.
[[nodiscard]] bool coplanar_planes(const FacePoly& f, const FacePoly& g);
/// Same segment either way round, end points within squared distance 1e-18.
[[nodiscard]] bool seg_eq(const Point3& a1, const Point3& b1, const Point3& a2, const Point3& b2);
/// Index of the first pool point within squared distance 1e-18 of p, else p appended.
std::size_t intern(const Point3& p, std::vector<Point3>& pool);
/// Inside f's outer ring and inside none of its holes (no tolerance).
[[nodiscard]] bool region_contains(const FacePoly& f, const Point3& p);
/// Distance from p to the closed segment a–b.
[[nodiscard]] double point_segment_distance(const Point3& p, const Point3& a, const Point3& b);

}  // namespace zuv::kernel::boolean
