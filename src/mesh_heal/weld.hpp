// Low-level repairs of the healing pipeline: welding close points, rewriting faces through the
// weld map, dropping faces that point outside the vertex list, and the polygon normal.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "mesh_heal/mesh.hpp"

namespace zuv::mesh_heal {

struct Welded {
  std::vector<Point3> points;      ///< first occurrences, in input order
  std::vector<std::size_t> remap;  ///< per input point, the index of the welded point it became
};

/// Welds points closer than `tol`, in input order: each point joins the remembered point of the
/// first of its 27 neighbouring cells (x outermost, z innermost) lying within tol, else it is
/// appended and becomes its own cell's remembered point (replacing the one before). Cells are
/// ⌊coordinate/tol⌋, saturating; NaN coordinates fall into cell 0 and never weld.
[[nodiscard]] Welded weld_with_tol(std::span<const Point3> points, double tol);

/// The face lists rewritten through `remap`. A face whose mapped ring has fewer than 3 vertices
/// or any repeated vertex goes with its material, coordinates and holes; a hole ring failing the
/// same rule goes alone. Works on the common prefix. Every index must be inside `remap`.
[[nodiscard]] FaceLists remap_faces(const FaceLists& in, std::span<const std::size_t> remap);

/// `remap_faces` on the lists themselves. A hole list shorter than the faces is not lengthened:
/// it ends after the last kept face that had an entry in it.
void remap_faces_in_place(FaceLists& lists, std::span<const std::size_t> remap);

/// Whether every index of the ring is below `count`.
[[nodiscard]] bool ring_in_range(const Ring& ring, std::size_t count);

/// Keeps (over the common prefix) the faces whose outer ring lies in range and, of those, the
/// hole rings that do; `holes` of the result has one entry per face.
[[nodiscard]] FaceLists drop_out_of_range_faces(const FaceLists& in, std::size_t position_count);

/// Newell normal of a closed ring, normalised; none when shorter than 1e-12 (degenerate). It
/// follows the winding: counterclockwise seen from its tip.
[[nodiscard]] std::optional<Vec3> face_normal(const Ring& ring, std::span<const Point3> positions);

/// Newell normal of a ring of points, unnormalised.
[[nodiscard]] Vec3 newell_sum(std::span<const Point3> ring);

}  // namespace zuv::mesh_heal
