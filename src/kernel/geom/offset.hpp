// Constant-distance offsets of closed planar rings whose edges are straight segments or chords of
// circular arcs: straight edges move parallel, arc edges keep their circle with a new radius.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "kernel/base/error.hpp"
#include "kernel/geom/math.hpp"

namespace zuv::kernel::offset {

/// Why an offset produced no ring. The texts are the sketch's own for the same refusals.
enum class OffsetError { TooSmall, Collapsed };
inline constexpr ErrorText kOffsetErrorTexts[] = {
    {"OffsetTooSmall", "offset distance is too small to produce a boundary"},
    {"OffsetCollapsed", "the offset distance collapses the boundary"},
};
constexpr std::span<const ErrorText> error_texts(OffsetError) { return kOffsetErrorTexts; }

/// A straight edge after the move: a point on the moved line and the edge's unit direction.
struct SegmentPrim {
  Point3 point;
  Vec3 direction;
  friend constexpr bool operator==(const SegmentPrim&, const SegmentPrim&) = default;
};
/// An arc edge after the move: the unchanged centre and the new radius.
struct ArcPrim {
  Point3 center;
  double radius = 0.0;
  friend constexpr bool operator==(const ArcPrim&, const ArcPrim&) = default;
};
/// What one input edge becomes. Exact equality marks the facets of one arc.
using Prim = std::variant<SegmentPrim, ArcPrim>;

/// One offset ring: its points and, per output edge (i → i+1, the last closing), the circle the
/// edge lies on, or none for a straight edge.
struct OffsetLoop {
  std::vector<Point3> points;
  std::vector<std::optional<CurveGeom>> curves;
  friend bool operator==(const OffsetLoop&, const OffsetLoop&) = default;
};

/// The offset outer ring and hole rings of a profile, holes in the profile's order.
struct ProfileOffset {
  OffsetLoop outer;
  std::vector<OffsetLoop> holes;
};

/// Offsets a closed planar ring by `distance` about `normal` (the ring's plane normal, unit
/// length). Positive distances move every edge to its right seen from the normal's tip: a
/// counter-clockwise outer ring grows, a clockwise hole shrinks. `curves[i]` is the circle claim
/// of edge i; the list must have at least as many entries as the ring (a shorter list is the
/// caller's broken invariant). Corners are re-formed by intersecting neighbouring moved edges;
/// arc vertices overrun by a new corner are dropped. `TooSmall` for |distance| ≤ 1e-9 or not
/// finite; `Collapsed` for every other failure. The input is never changed.
[[nodiscard]] std::expected<OffsetLoop, OffsetError> offset_loop(std::span<const Point3> ring,
                                                                 std::span<const std::optional<CurveGeom>> curves,
                                                                 const Vec3& normal, double distance);

/// The image of an input vertex on one moved edge: on a segment, the vertex moved by
/// distance·(direction × normal); on an arc, the point at the new radius on the ray from the
/// centre through the vertex (`Collapsed` when the vertex sits on the centre).
[[nodiscard]] std::expected<Point3, OffsetError> vertex_image(const Point3& point, const Prim& prim, const Vec3& normal,
                                                              double distance);

}  // namespace zuv::kernel::offset
