// Push/pull strategies that rebuild topology: side walls for a planar face, and the radial
// offset of a faceted cylinder.
#pragma once

#include <span>
#include <vector>

#include "kernel/ops/push_pull_step.hpp"

namespace zuv::kernel::ops {

/// Lifts `face` of `copy` by `offset`: every boundary edge whose kind is not Perpendicular gets a
/// new four-sided wall joining the old edge to the moved one; perpendicular neighbours are
/// stretched to follow. `loops` are the face's loops (outer first), `kinds` the kind of each of
/// their half-edges, `neighbors` the distinct faces across them. Returns the new walls in walk
/// order; `NonManifoldResult` for a degenerate wall; refit errors pass through. Edits `copy`.
[[nodiscard]] PushPullResult<std::vector<FaceId>> push_pull_build_walls(Object& copy, FaceId face,
                                                                        std::span<const LoopId> loops,
                                                                        const EdgeKinds& kinds,
                                                                        std::span<const FaceId> neighbors,
                                                                        const Vec3& offset);

/// Changes the radius of the faceted cylinder `face` belongs to by `distance` (pulling an outer
/// cylinder grows it, pulling a bore shrinks it). Only the facets of that cylinder reachable
/// from `face` across facets of the same cylinder move, so a separate equal cylinder on the same
/// axis keeps its size. `RadiusVanishes` when the radius would reach 1e-9,
/// `WallNeighborNonPlanar` when a face around it would bend, `NonManifoldResult` for contacts,
/// a swallowed or released shell, or an invalid result (`replay` skips the contact and shell
/// guards). On success the object is replaced by the edited copy.
[[nodiscard]] PushPullResult<PushPullReport> offset_cylinder_wall(Object& object, FaceId face, double distance,
                                                                  bool replay);

/// Faces of the cylinder `face` claims that are reachable from `face` through faces with the same
/// cylinder claim, in slot order.
std::vector<FaceId> connected_cylinder_faces(const Object& object, FaceId face);

}  // namespace zuv::kernel::ops
