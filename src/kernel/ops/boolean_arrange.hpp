// The planar arrangement of one face of a boolean operand with the segments that cut it.
#pragma once

#include <expected>
#include <utility>
#include <vector>

#include "kernel/ops/boolean_error.hpp"
#include "kernel/ops/boolean_face.hpp"

namespace zuv::kernel::boolean {

/// The regions of F's rings drawn with `cuts` on a sketch on F's plane (the outer ring, the
/// holes in order, then the cuts in order), in region slot order, each with its holes in the
/// sketch's order. DegenerateContact when the sketch refuses a segment.
///
/// `Plain` draws everything. `Indexed` draws neither a face without cuts whose outer ring the
/// sketch would reproduce as it is, nor any hole ring the sketch would reproduce as it is and
/// that no cut, outer edge or other hole comes near: each such hole is put back into the region
/// the sketch gives it, at the place it takes there, by its index in F (`Region::hole_of_face`)
/// with an empty ring. The only differences from `Plain` are those references and that the
/// regions inside those holes, which lie outside F, are left out.
[[nodiscard]] std::expected<std::vector<Region>, BooleanError> arrange_face(const FacePoly& f,
                                                                            const std::vector<Segment>& cuts,
                                                                            Search search);

/// Whether the `Indexed` arrangement of a face with this outer ring, no holes and no cuts is the
/// ring itself, unchanged.
[[nodiscard]] bool arrangement_keeps_ring(const std::vector<Point3>& ring, const Plane& plane);

}  // namespace zuv::kernel::boolean
