// What the steps of a push/pull share: its refusals, its report, the kinds of the pushed face's
// boundary edges, and the plane refit that ends each step that moves vertices.
#pragma once

#include <expected>
#include <map>
#include <span>
#include <vector>

#include "kernel/base/error.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel::ops {

/// Why a push/pull (or one of its steps) refused. A refusal leaves the object unchanged.
enum class PushPullError {
  UnknownFace,
  ObjectNotSolid,
  DistanceTooSmall,
  WouldVanish,
  NonManifoldResult,
  NotASubFace,
  RadiusVanishes,
  WallNeighborNonPlanar,
};
inline constexpr ErrorText kPushPullErrorTexts[] = {
    {"UnknownFace", "no such face in this object"},
    {"ObjectNotSolid", "push/pull requires a watertight object"},
    {"DistanceTooSmall", "push/pull distance below tol::POINT_MERGE"},
    {"WouldVanish", "push/pull would remove all material"},
    {"NonManifoldResult", "push/pull sweep has no manifold result"},
    {"NotASubFace", "face is not the expected imprinted sub-face"},
    {"RadiusVanishes", "wall offset would shrink the cylinder radius to nothing"},
    {"WallNeighborNonPlanar", "wall offset would bend a neighboring face off its plane"},
};
constexpr std::span<const ErrorText> error_texts(PushPullError) { return kPushPullErrorTexts; }
/// The failed result of a push/pull step.
inline std::unexpected<PushPullError> fail(PushPullError e) { return std::unexpected(e); }
// The texted-enum helpers, visible here (also to argument-dependent lookup) beside the overloads
// this namespace declares for StickyError.
using kernel::error_debug;
using kernel::error_message;
using kernel::error_name;

/// How the neighbour across a boundary half-edge meets the pushed face, from c = |n·m|:
/// Perpendicular c <= 1e-9, Parallel c >= 0.999999999, Oblique in between.
enum class BoundaryEdgeKind { Perpendicular, Oblique, Parallel };

/// Kind of every half-edge of the pushed face's loops.
using EdgeKinds = std::map<HalfEdgeId, BoundaryEdgeKind>;

/// What a successful push/pull did.
struct PushPullReport {
  std::vector<FaceId> walls;          ///< wall faces created, in creation order
  std::vector<FaceId> removed_walls;  ///< wall faces removed by a collapse, in plan order
  FaceId face;                        ///< the pushed face (its key never changes)
  /// Walls were built, some boundary edge was oblique, and `walls` is not empty: undo of this
  /// edit is `collapse_step` with `walls`, `face` and the same distance; otherwise undo is a
  /// push/pull of `face` by the negated distance.
  bool walls_created = false;

  friend bool operator==(const PushPullReport&, const PushPullReport&) = default;
};

template <class T>
using PushPullResult = std::expected<T, PushPullError>;

/// Refits the stored plane of `face` to its outer ring. `NonManifoldResult` when the ring is not
/// simple, has no plane, turned over, or a hole touches or leaves the outer ring. Writes only the
/// plane.
[[nodiscard]] PushPullResult<void> refit_face_plane(Object& object, FaceId face);

}  // namespace zuv::kernel::ops
