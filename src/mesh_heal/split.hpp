// Non-manifold splitting: a healed mesh with an edge used three or more times, or twice in the
// same direction, is cut into pieces that can each be built as a shell, no vertex moved.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "mesh_heal/mesh.hpp"

namespace zuv::mesh_heal::split {

/// One piece: its own vertices (numbered from 0 in first-use order, outer rings first, then hole
/// rings) and its faces with their materials, coordinates and renumbered holes.
struct MeshPiece {
  std::vector<Point3> positions;
  std::vector<Ring> faces;
  std::vector<std::uint32_t> face_materials;
  std::vector<std::vector<Uv>> face_uvs;
  std::vector<std::vector<Ring>> holes;
};

/// None when no directed edge (outer or hole rings) occurs twice. Otherwise the pieces, joined
/// only across edges used exactly twice by two faces in opposite directions, numbered in order of
/// their lowest face; a directed edge still repeated inside a piece gets one corner replaced by a
/// copy of its vertex; each piece is then consistently oriented. `faces.holes` needs an entry per
/// face (missing ones read as empty).
[[nodiscard]] std::optional<std::vector<MeshPiece>> split_non_manifold(std::span<const Point3> positions,
                                                                       const FaceLists& faces);

}  // namespace zuv::mesh_heal::split
