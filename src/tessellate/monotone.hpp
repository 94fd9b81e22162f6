// Triangulation by sweep: a ring split into v-monotone pieces, each closed by the stack walk.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tessellate/ear_clip.hpp"
#include "tessellate/ring.hpp"

namespace zuv::tessellate {

/// Triangulates the counter-clockwise ring `sub` (indices into `ring`, in ring order) and
/// appends the triangles (indices into `ring`, counter-clockwise, positive area) to `out`.
/// O(n log n) for any input: a simple ring of n vertices yields its n − 2 triangles; a ring that
/// passes a point twice (a bridge to a hole) or crosses itself still finishes, but its triangles
/// may overlap. Triangles of zero area are left out.
void monotone_triangulate(std::span<const RingVertex> ring, std::span<const std::uint32_t> sub,
                          std::vector<Triangle>& out);

}  // namespace zuv::tessellate
