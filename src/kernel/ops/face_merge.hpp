// Merging two coplanar neighbouring faces by dissolving the run of edges they share, and the
// coplanar merge sweep that booleans, follow-me and push-through run on their results.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kernel/ops/face_split.hpp"
#include "kernel/ops/sticky_error.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel::ops {

/// What a merge removed, with enough of both faces to cut them apart again.
struct FaceMergeReport {
  std::optional<FaceRestore> restore_a;  ///< the survivor as it was; none without an interior point
  std::optional<FaceRestore> restore_b;  ///< the removed face
  /// The shared edges in the survivor's ring order, then the edge absorbed at each straightened
  /// run end (start end first).
  std::vector<EdgeId> removed_edges;
  FaceId survivor;
  friend bool operator==(const FaceMergeReport&, const FaceMergeReport&) = default;
};

/// A segment the coplanar sweep must keep: an edge whose midpoint lies on it is never dissolved.
using Seam = std::pair<Point3, Point3>;

/// Merges the faces on both sides of `edge` (the face of its first half-edge survives). Refusals,
/// in order: UnknownEdge, BoundaryEdge (no twin), SameFaceOnBothSides, BoundaryEdge (a hole
/// loop), FacesNotCoplanar, then those of `do_merge_faces`, and WouldCorrupt when the result
/// fails validation. The object changes only on success.
[[nodiscard]] StickyResult<FaceMergeReport> merge_faces(Object& object, EdgeId edge);

/// The merge itself on an object the caller owns: `a` survives, `b` goes. FacesNotCoplanar when
/// they share no edge, SharedChainCoversBoundary, SharedChainDisconnected, WouldCorrupt.
[[nodiscard]] StickyResult<FaceMergeReport> do_merge_faces(Object& object, FaceId a, FaceId b);

/// The edge's two end points when the coplanar sweep may dissolve it: two different faces (no
/// hole loops) with equal material, uv frame and cylinder claim, lying in one plane.
std::optional<Seam> mergeable_edge_endpoints(const Object& object, EdgeId edge);

/// `mergeable_edge_endpoints` of every live edge, in slot order, where present.
std::vector<Seam> coplanar_edge_segments(const Object& object);

/// What the caller of the sweep knows of its object: nothing, or that it validates (a boolean's
/// result does), which spares the sweep its opening check of the whole object.
enum class SweepInput : std::uint8_t { Unchecked, Valid };

/// Merges every pair of neighbouring faces `mergeable_edge_endpoints` accepts, edge by edge in
/// slot order, in passes until one merges nothing; an edge whose shared run has a midpoint on a
/// seam is kept. Each merge is validated; refused merges are skipped. Never fails. On an object
/// that validates, a merge costs about the two faces' rings (it is checked where it changed the
/// object and taken back in place when refused), not the whole object. `Valid` must only be
/// said of an object that validates.
void merge_coplanar_faces(Object& object, std::span<const Seam> seams, SweepInput input = SweepInput::Unchecked);

}  // namespace zuv::kernel::ops
