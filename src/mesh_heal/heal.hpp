// The healing entry point every importer calls for every raw mesh.
//
// `heal_mesh_with_tol` turns a polygon soup into an indexed polygon mesh the document can build
// solids from. Steps, in order (each reads what the previous produced):
//   1. range filter: faces (and hole rings) naming a vertex outside `positions` go;
//   2. placement: every position through `transform`'s linear part (its translation is added
//      after step 13, so the mesh heals alike wherever it is placed);
//   3. weld with `tol` (`weld_with_tol`);  4. remap, dropping collapsed rings (`remap_faces`);
//   5. slivers: faces no thicker than tol against their longest edge go;
//   6. back-to-back duplicates: a face repeating an earlier one in reverse goes;
//   7. T-junction repair (`split_t_junctions_impl`, tol at least 1e-9);
//   8. one winding per connected surface (`orient_consistent`);
//   9. closed surfaces outward, cavities kept (`outward_flips`);
//  10. coplanar neighbours merged (`merge_coplanar`, `plane_tol`);
//  11. faces without a plane go, counted in `degenerate_removed`;
//  12. hole rings wound against their face;
//  13. unused vertices dropped, the rest numbered in order of first use (`compact_unused`).
// Pure and deterministic: the same input gives the same lists, on any machine. It never fails;
// what it cannot repair it removes or leaves unchanged.
#pragma once

#include <span>
#include <vector>

#include "kernel/geom/transform.hpp"
#include "mesh_heal/mesh.hpp"

namespace zuv::mesh_heal {

/// A healed mesh: every face has at least 3 distinct vertices and a plane; the lists are
/// consistent (one entry per face in each, `holes` included).
struct HealedMesh {
  std::vector<Point3> positions;
  std::vector<Ring> faces;
  std::vector<std::uint32_t> face_materials;
  std::vector<std::vector<Uv>> face_uvs;
  std::vector<std::vector<Ring>> holes;
  /// Faces dropped in step 11 because no plane fits them (importers report them as slivers).
  std::size_t degenerate_removed = 0;
};

/// Heals a soup given in its own frame and placed by `transform`. `tol` is the weld and sliver
/// tolerance in metres, `plane_tol` the flatness allowed to a merged face; both are judged before
/// the translation is applied, so they need not grow with the distance from the origin.
[[nodiscard]] HealedMesh heal_mesh_with_tol(std::span<const Point3> positions, const FaceLists& faces, double tol,
                                            double plane_tol, const kernel::Transform& transform);
/// The same, taking the face lists rather than copying them.
[[nodiscard]] HealedMesh heal_mesh_with_tol(std::span<const Point3> positions, FaceLists&& faces, double tol,
                                            double plane_tol, const kernel::Transform& transform);

/// The transform from a Y-up file frame to the document's Z-up frame: (x, y, z) → (x, −z, y).
[[nodiscard]] kernel::Transform y_up_to_z_up();

}  // namespace zuv::mesh_heal
