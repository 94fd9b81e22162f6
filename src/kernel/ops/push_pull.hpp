// Push/pull: moving one face of a watertight solid along its normal and repairing the topology
// around it (in place, by new walls, by collapsing walls, or by offsetting a whole cylinder).
#pragma once

#include "kernel/ops/push_pull_step.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel::ops {

/// Moves `face` of a watertight solid by the signed `distance` along its normal (positive pulls
/// outwards). Checks, in order: watertight (`ObjectNotSolid`), face live (`UnknownFace`), finite
/// distance of at least 1e-9 (`DistanceTooSmall`). A face with a cylinder claim resizes its
/// cylinder (`offset_cylinder_wall`); a planar face moves in place when every neighbour is
/// perpendicular, collapses walls it lands on exactly, or grows walls. `replay` (re-applying a
/// recorded edit) skips the vanishing and in-place clearance checks. On success the object is
/// replaced by a validated copy; on failure it is untouched. With ZUV_DEBUG_DUMP set, a planar
/// edit that gets past its strategy writes the edited copy's records to standard error before
/// the final validation, so also when that validation refuses it.
[[nodiscard]] PushPullResult<PushPullReport> push_pull_impl(Object& object, FaceId face, double distance, bool replay);

/// ZUV_DEBUG_DUMP is set to valid UTF-8 text (an empty value counts).
bool debug_dump_enabled();

}  // namespace zuv::kernel::ops
