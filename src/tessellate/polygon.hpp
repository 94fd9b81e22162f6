// Splicing the holes of a face into its outer ring through bridge edges.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tessellate/ring.hpp"

namespace zuv::tessellate {

/// Whether the bridge from outer[k] to hole[h] may be cut: it must leave both vertices inside
/// their cones and meet no vertex or edge of the outer ring, the hole or the holes not yet merged.
bool bridge_is_valid(std::span<const RingVertex> outer, std::size_t k, std::span<const RingVertex> hole, std::size_t h,
                     std::span<const std::vector<RingVertex>> remaining);

/// Merges one hole into `outer` (ray from its rightmost vertex, then the nearest valid vertex).
/// False, with `outer` unchanged, when no bridge is valid.
bool bridge_hole_into_polygon(std::vector<RingVertex>& outer, std::span<const RingVertex> hole,
                              std::span<const std::vector<RingVertex>> remaining);

/// Splices every hole into the outer ring, rightmost hole first. Nothing when a hole cannot be
/// bridged. Rings are counter-clockwise (outer) and clockwise (holes) in (u, v).
std::optional<std::vector<RingVertex>> bridge_holes(std::vector<RingVertex> outer,
                                                    std::vector<std::vector<RingVertex>> holes);

}  // namespace zuv::tessellate
