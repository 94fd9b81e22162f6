// Booleans of two watertight solids: union, subtraction and intersection by face arrangement.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/base/ids.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/geom/transform.hpp"
#include "kernel/sketch/sketch.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel::ops {

/// A side of a boolean: the first operand (A) or the second (B).
enum class Operand : std::uint8_t { A, B };
/// "A" or "B".
std::string_view debug_text(Operand o);

/// The variants of `BooleanError`, in their fixed order.
enum class BooleanErrorKind : std::uint8_t { OperandNotSolid, EmptyResult, SingularTransform, DegenerateContact };

/// Why a boolean produced nothing. Only `OperandNotSolid` carries data: which operand is open.
struct BooleanError {
  BooleanErrorKind kind;
  Operand which = Operand::A;

  BooleanError(BooleanErrorKind k) : kind(k) {}  // NOLINT: implicit, `return BooleanErrorKind::EmptyResult;`
  [[nodiscard]] static BooleanError operand_not_solid(Operand which) {
    BooleanError e(BooleanErrorKind::OperandNotSolid);
    e.which = which;
    return e;
  }
  /// "boolean operand A is not watertight", "boolean result is empty", ...
  [[nodiscard]] std::string message() const;
  /// The variant name; "OperandNotSolid { which: B }" for the data variant.
  [[nodiscard]] std::string debug() const;
  friend bool operator==(const BooleanError&, const BooleanError&) = default;
};
/// The variant's name, e.g. "EmptyResult".
[[nodiscard]] std::string_view error_name(const BooleanError& e);
[[nodiscard]] inline std::string error_message(const BooleanError& e) { return e.message(); }
[[nodiscard]] inline std::string error_debug(const BooleanError& e) { return e.debug(); }

}  // namespace zuv::kernel::ops

namespace zuv::kernel::boolean {

using ops::BooleanError;

/// Operation codes.
inline constexpr std::uint8_t kUnion = 0;
inline constexpr std::uint8_t kSubtract = 1;  ///< A minus B
inline constexpr std::uint8_t kIntersect = 2;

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

/// A new solid: `a` op (`b` placed by `transform`). Checks, in order: A open, B open
/// (`OperandNotSolid`), |det| < 1e-12 or a transform `apply_transform` refuses
/// (`SingularTransform`), nothing kept (`EmptyResult`), any arrangement, gluing or validation
/// failure (`DegenerateContact`). The operands are only read and must validate: the culled
/// search carries A's faces that no face of B comes near into the result whole and does not
/// check them again. The result has A's default material and the larger tolerance of the two.
[[nodiscard]] std::expected<Object, BooleanError> execute(std::uint8_t op, const Object& a, const Object& b,
                                                          const Transform& transform, Search search = Search::Indexed);

/// One `FacePoly` per face, in slot order.
[[nodiscard]] std::vector<FacePoly> face_polys(const Object& object);

/// Cuts every face of one side (`side` 0: A's faces against B, 1: B's against A) by the other
/// side and appends the kept, possibly flipped, regions to `out`, skipping duplicates.
[[nodiscard]] std::expected<void, BooleanError> collect_faces(std::uint8_t op, std::uint8_t side,
                                                              const std::vector<FacePoly>& faces_a,
                                                              const std::vector<FacePoly>& faces_b,
                                                              std::vector<OrientedFace>& out,
                                                              Search search = Search::Indexed);

/// Glues result faces into a validated solid whose shells are its face components.
[[nodiscard]] std::expected<Object, BooleanError> assemble(std::vector<OrientedFace> faces, double tolerance,
                                                           Search search = Search::Indexed);

// ---- Pure geometry helpers ------------------------------------------------------------------

/// Parallel planes (|n_f × n_g| ≤ 1e-9) with g's first outer point within 1e-9 of f's plane.
[[nodiscard]] bool coplanar_planes(const FacePoly& f, const FacePoly& g);
/// Ascending parameter intervals of the line p0 + t·u inside f's region.
[[nodiscard]] std::vector<std::pair<double, double>> line_region_intervals(const Point3& p0, const Vec3& u,
                                                                           const FacePoly& f);
/// Where the ray o + t·w crosses the segment a–b in the plane, measured along the ray.
[[nodiscard]] std::optional<double> line_segment_param(const Point3& o, const Vec3& w, const Point3& a, const Point3& b,
                                                       const Plane& plane);
/// Same segment either way round, end points within squared distance 1e-18.
[[nodiscard]] bool seg_eq(const Point3& a1, const Point3& b1, const Point3& a2, const Point3& b2);
/// Index of the first pool point within squared distance 1e-18 of p, else p appended.
std::size_t intern(const Point3& p, std::vector<Point3>& pool);
/// Inside f's outer ring and inside none of its holes (no tolerance).
[[nodiscard]] bool region_contains(const FacePoly& f, const Point3& p);
/// Crossings of the ray origin + t·dir with the faces, and whether some face made it ambiguous.
[[nodiscard]] std::pair<std::size_t, bool> ray_cast(const std::vector<FacePoly>& faces, const Point3& origin,
                                                    const Vec3& dir);
/// Distance from p to the closed segment a–b.
[[nodiscard]] double point_segment_distance(const Point3& p, const Point3& a, const Point3& b);

}  // namespace zuv::kernel::boolean
