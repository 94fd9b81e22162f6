// Cutting a watertight solid by an unbounded plane into its two sides.
#pragma once

#include <expected>
#include <span>
#include <utility>

#include "kernel/base/error.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel::ops {

enum class SliceError { NotSolid, PlaneMissesSolid, Degenerate };
inline constexpr ErrorText kSliceErrorTexts[] = {
    {"NotSolid", "slice requires a watertight solid"},
    {"PlaneMissesSolid", "cutting plane does not pass through the solid"},
    {"Degenerate", "cut is degenerate or tangent to the solid"},
};
constexpr std::span<const ErrorText> error_texts(SliceError) { return kSliceErrorTexts; }

/// The parts of `object` on the positive side (n·p − d > 0) and the negative side of `plane`
/// (unit normal), each the intersection with a slab prism that overshoots the solid. Refusals in
/// order: an Open object (`NotSolid`), a plane the solid does not straddle by more than 1e-9
/// (`PlaneMissesSolid`), any failure building the slabs or the two booleans (`Degenerate`, or
/// the boolean's own mapping). Pure.
[[nodiscard]] std::expected<std::pair<Object, Object>, SliceError> slice(const Object& object, const Plane& plane);

}  // namespace zuv::kernel::ops
