// Orientation steps of the healing pipeline: one winding per connected surface, closed surfaces
// turned outward (cavities kept), and the winding flips they apply.
#pragma once

#include <span>
#include <vector>

#include "mesh_heal/mesh.hpp"

namespace zuv::mesh_heal {

/// Reverses every flagged face: its outer ring, its coordinates and each hole ring; materials
/// stay. A face past the end of `holes` gets an empty hole list.
[[nodiscard]] FaceLists apply_winding_flips(const std::vector<bool>& flip, const FaceLists& in);

/// `apply_winding_flips` on the lists themselves, which end cut to their common prefix; a hole
/// list shorter than that stays as long as it is (the faces past its end have no holes).
void apply_winding_flips_in_place(const std::vector<bool>& flip, FaceLists& lists);

/// The faces `orient_consistent` reverses.
[[nodiscard]] std::vector<bool> consistent_flips(const FaceLists& in);

/// Gives each region connected through two-face edges the winding of its lowest-numbered face
/// (breadth first over the outer rings). Edges of one face or of three or more never propagate.
[[nodiscard]] FaceLists orient_consistent(const FaceLists& in);

/// The faces to reverse so that closed surfaces face outward: every closed component (every
/// directed outer edge has its reverse) whose six-fold signed volume is negative, unless its first
/// vertex lies inside (|winding| > 0.5) another closed component of positive volume: such a
/// component is a cavity and keeps its winding. Open components are never flipped.
[[nodiscard]] std::vector<bool> outward_flips(std::span<const Point3> positions, const FaceLists& in);

/// Winding number of point q with respect to the fan triangles of the given rings.
[[nodiscard]] double winding_number(const Point3& q, std::span<const Point3> positions, std::span<const Ring> rings,
                                    std::span<const std::size_t> which);

}  // namespace zuv::mesh_heal
