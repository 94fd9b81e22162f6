// Texture frames from per-corner texture coordinates.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernel/model/import_scene.hpp"
#include "kernel/topo/topo.hpp"
#include "mesh_heal/mesh.hpp"

namespace zuv::mesh_heal::uv {

/// The affine frame (u = g_u·p + o_u, v = g_v·p + o_v) that reproduces the face's coordinates
/// within 0.001 at every corner, fitted by least squares in the face's plane. None for fewer than
/// 3 corners or coordinates, non-finite input, a degenerate face or first edge, or coordinates
/// that are no affine image of the corners. `uvs` must hold at least as many entries as `corners`.
[[nodiscard]] std::optional<kernel::UvFrame> fit_uv_frame(std::span<const Point3> corners, std::span<const Uv> uvs);

/// A mesh recipe named `name` from healed lists (no tags, no default material); a face gets a
/// texture frame when it has a coordinate per outer corner, at least 3 of them, and the frame can
/// be fitted.
[[nodiscard]] kernel::import::MeshRecipe recipe_from_arrays(std::string name, std::vector<Point3> positions,
                                                            FaceLists lists);

}  // namespace zuv::mesh_heal::uv
