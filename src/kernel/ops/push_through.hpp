// Pushing a face through its own solid: the test whether a push reaches the solid's back, and
// the edit that punches the face's prism out of the solid when it does.
#pragma once

#include "kernel/ops/push_pull_step.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel::ops {

/// How deep the solid is behind `face`: over every other live face whose normal opposes the
/// face's (n·m < −1e-9) and whose outer ring overlaps the face's outer ring seen along n (a point
/// of either ring inside the other), the smallest distance behind the face's plane of a point of
/// that face's outer ring lying more than 1e-9 behind it. +∞ when no such point exists. The face
/// must be live.
[[nodiscard]] double through_depth(const Object& object, FaceId face);

/// Whether pushing `face` by `distance` goes through the solid: the object is watertight, the
/// face is live and carries no cylinder claim, the distance is negative and reaches the through
/// depth within 1e-9. A NaN distance never goes through.
[[nodiscard]] bool pushes_through(const Object& object, FaceId face, double distance);

/// The object with the prism of `face` extruded by `distance` subtracted from it, coplanar pieces
/// the cut left merged again (edges the object already had between coplanar faces stay), and
/// validated. Refusals, in order: `ObjectNotSolid` (an open object), `UnknownFace`,
/// `DistanceTooSmall` (not finite or |distance| < 1e-9), `WouldVanish` (nothing left),
/// `NonManifoldResult` (no profile, no prism, a failed boolean or an invalid result). Pure: the
/// input is never changed.
[[nodiscard]] PushPullResult<Object> push_through(const Object& object, FaceId face, double distance);

}  // namespace zuv::kernel::ops
