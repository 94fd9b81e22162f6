// Coplanar merge and vertex compaction of the healing pipeline.
#pragma once

#include <span>
#include <vector>

#include "mesh_heal/mesh.hpp"

namespace zuv::mesh_heal {

/// Merges each group of neighbouring faces (sharing an outer edge) without holes, of equal
/// material, whose normals agree (dot ≥ 0.999999) into one face when their boundary is a single
/// simple loop within `plane_tol` of its mean plane; otherwise the group's faces stay as they
/// are. Output order: groups in ascending order of their smallest face. Takes time that follows
/// the faces, however many share an edge: around an edge of more than 16 distinct normals of one
/// material, each normal is compared with its neighbours about the edge only.
[[nodiscard]] FaceLists merge_coplanar(std::span<const Point3> positions, const FaceLists& in, double plane_tol);
/// The same, taking the faces of `in` rather than copying them.
[[nodiscard]] FaceLists merge_coplanar(std::span<const Point3> positions, FaceLists&& in, double plane_tol);

struct Compacted {
  std::vector<Point3> positions;
  std::vector<Ring> faces;
  std::vector<std::vector<Ring>> holes;
};

/// Drops unused vertices: walking the faces in order, each face's outer ring and then its hole
/// rings, a vertex gets the next index the first time it is met. Indices must be in range.
[[nodiscard]] Compacted compact_unused(std::span<const Point3> positions, std::vector<Ring> faces,
                                       std::vector<std::vector<Ring>> holes);

}  // namespace zuv::mesh_heal
