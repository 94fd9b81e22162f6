// Imprinted sub-faces: a closed outline inside a face becomes a face filling it plus a hole of the
// parent along the same edges; such a sub-face can be dissolved, lifted into a boss or recess
// with walls, and lowered back.
#pragma once

#include <optional>
#include <vector>

#include "kernel/ops/push_pull_step.hpp"
#include "kernel/ops/sticky_error.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel::ops {

/// The sub-face pattern of face S: S has no holes, its ring has at least three half-edges, all
/// with twins, and all twins lie in one hole loop of another face (the parent).
struct SubFace {
  std::vector<HalfEdgeId> ring;  ///< S's ring half-edges in ring order
  FaceId parent;
  LoopId hole;                    ///< the parent's hole loop along S's outline
  std::vector<HalfEdgeId> twins;  ///< twin of each ring half-edge, in ring order
};

/// The pattern when S is live and has it; otherwise none.
std::optional<SubFace> flat_sub_face(const Object& object, FaceId s);

/// Attributes a new sub-face takes instead of its parent's.
struct FaceAttributes {
  std::optional<UvFrame> uv_frame;
  std::optional<SurfaceRef> surface;
  std::optional<MaterialId> material;
  friend bool operator==(const FaceAttributes&, const FaceAttributes&) = default;
};

struct SplitFaceInner {
  FaceId face;
  std::vector<Point3> points;      ///< the closed outline, either orientation
  std::optional<CurveGeom> claim;  ///< the points lie on this circle
  std::optional<FaceAttributes> attributes;
};

struct SplitFaceInnerReport {
  std::vector<EdgeId> edges;  ///< the outline's edges in loop order
  FaceId face;                ///< the new sub-face
  FaceId parent;
  friend bool operator==(const SplitFaceInnerReport&, const SplitFaceInnerReport&) = default;
};

/// Imprints a closed loop strictly inside a face. Refusals in order: UnknownFace, PathTooShort,
/// LoopSelfIntersects (coincident neighbours), PointNotOnFace / LoopNotStrictlyInside (per point),
/// LoopSelfIntersects (not simple), LoopNotStrictlyInside { index: 0 } (meets a hole),
/// CurveClaimOffLoop, WouldCorrupt.
[[nodiscard]] StickyResult<SplitFaceInnerReport> split_face_inner(Object& object, const SplitFaceInner& request);

struct MergeInnerFaceReport {
  std::vector<Point3> ring;  ///< the dissolved face's outline, in ring order
  std::optional<UvFrame> uv_frame;
  std::optional<SurfaceRef> surface;
  std::optional<MaterialId> material;
  FaceId parent;
  friend bool operator==(const MergeInnerFaceReport&, const MergeInnerFaceReport&) = default;
};

/// Dissolves an imprinted sub-face back into its parent. UnknownFace, NotAnInnerFace,
/// WouldCorrupt.
[[nodiscard]] StickyResult<MergeInnerFaceReport> merge_inner_face(Object& object, FaceId s);

struct SubFaceExtrudeReport {
  std::vector<FaceId> walls;  ///< in ring order
  FaceId face;
  friend bool operator==(const SubFaceExtrudeReport&, const SubFaceExtrudeReport&) = default;
};

/// Lifts a sub-face by `distance` along its normal with one wall per outline edge (a circle of
/// 24 or more claimed edges gives cylinder-claimed walls). Unless `skip_clearance` (replay), the
/// lift must not reach another face: a ray from a point inside the face, and the contact and
/// swept-material guards of push/pull on the result. ObjectNotSolid, DistanceTooSmall,
/// NotASubFace, NonManifoldResult, or a refit error.
[[nodiscard]] PushPullResult<SubFaceExtrudeReport> extrude_sub_face(Object& object, FaceId s, double distance,
                                                                    bool skip_clearance);

struct SubFaceCollapseReport {
  FaceId face;
  double height = 0.0;  ///< how far it was lowered, along the parent's normal
  friend bool operator==(const SubFaceCollapseReport&, const SubFaceCollapseReport&) = default;
};

/// Lowers a lifted sub-face back into its parent's plane, removing its walls. NotASubFace when
/// the face is not a lifted sub-face; NonManifoldResult when the result is invalid.
[[nodiscard]] PushPullResult<SubFaceCollapseReport> collapse_sub_face(Object& object, FaceId s);

}  // namespace zuv::kernel::ops
