// Coplanar collapse: removing the walls a pushed face lands on exactly, and the history step
// that undoes a wall-building pull.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "kernel/ops/push_pull_step.hpp"

namespace zuv::kernel::ops {

/// One collapsible wall: the face half-edge h, the wall loop W1 = twin(h) .. W4 (W3 the far edge,
/// W2 and W4 the sides), the wall face, and the far vertices origin(W3), origin(W4) that
/// origin(h) and origin(next(h)) land on.
struct CollapsePlan {
  HalfEdgeId h;
  HalfEdgeId w1, w2, w3, w4;
  FaceId wall;
  VertexId far1, far2;
  friend bool operator==(const CollapsePlan&, const CollapsePlan&) = default;
};

/// Walls around `face` that moving it by `offset` would flatten exactly: perpendicular
/// four-sided walls whose far edge borders a face facing the same way and whose far corners lie
/// within 1e-9 of the moved corners. In loop order.
std::vector<CollapsePlan> find_collapse_plans(const Object& object, FaceId face, std::span<const LoopId> loops,
                                              const EdgeKinds& kinds, const Vec3& offset);

/// Nothing when no wall collapses; otherwise the result of `collapse_plans_surgery`.
[[nodiscard]] std::optional<PushPullResult<std::vector<FaceId>>> try_collapse_coplanar_step(
    Object& object, FaceId face, std::span<const LoopId> loops, const EdgeKinds& kinds, const Vec3& offset);

/// Moves `face` by `offset`, removes the planned walls and joins the face to the faces beyond
/// them. Returns the removed walls in plan order. Edits `object` (the caller's copy).
[[nodiscard]] PushPullResult<std::vector<FaceId>> collapse_plans_surgery(Object& object, FaceId face,
                                                                         std::span<const LoopId> loops,
                                                                         std::span<const CollapsePlan> plans,
                                                                         const Vec3& offset);

/// Undo of a wall-building pull: moves `face` back by −distance and removes exactly `walls`.
/// `UnknownFace` for a dead face; `NonManifoldResult` when the walls do not match the face one
/// to one or the result is invalid. On success the object is replaced by the edited copy.
[[nodiscard]] PushPullResult<PushPullReport> collapse_step(Object& object, std::span<const FaceId> walls, FaceId face,
                                                           double distance);

}  // namespace zuv::kernel::ops
