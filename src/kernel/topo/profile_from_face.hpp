// Reading one face of a solid back as a planar profile.
#pragma once

#include <optional>

#include "kernel/geom/profile.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

/// The face's outer ring and holes (in `holes()` order) as a profile on the face plane,
/// with each loop edge's circle claim as curve attribution (entry k: edge from point k to k+1).
/// None for a dead face key or when the profile checks refuse the rings. Call on validated
/// solids only (a dead internal key stops the program).
std::optional<Profile> profile_from_face(const Object& object, FaceId face);

}  // namespace zuv::kernel
