// Extrusion: a planar profile swept along its plane normal into a closed prism solid.
#pragma once

#include <expected>
#include <span>

#include "kernel/base/error.hpp"
#include "kernel/geom/profile.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

enum class ExtrudeError { DistanceTooSmall, DegenerateGeometry };
inline constexpr ErrorText kExtrudeErrorTexts[] = {
    {"DistanceTooSmall", "extrusion distance below tol::POINT_MERGE"},
    {"DegenerateGeometry", "extrusion produced degenerate or invalid geometry"},
};
constexpr std::span<const ErrorText> error_texts(ExtrudeError) { return kExtrudeErrorTexts; }

/// Sweeps `profile` by the signed `distance` along its plane normal (negative: against it) into
/// a validated prism. Faces come in the order bottom cap, top cap, outer walls in ring order,
/// then hole walls hole by hole; every face faces outwards. A wall whose profile edge carries a
/// circle claim claims the cylinder (axis through the centre along the normal, that radius).
/// `DistanceTooSmall` when |distance| < 1e-9; `DegenerateGeometry` for a degenerate face plane,
/// a NaN distance or a result that fails validation. Pure: reads the profile only.
[[nodiscard]] std::expected<Object, ExtrudeError> from_extrusion(const Profile& profile, double distance);

}  // namespace zuv::kernel
