// Texture frames from per-corner texture coordinates.
#pragma once

#include <optional>
#include <span>

#include "kernel/topo/topo.hpp"
#include "mesh_heal/mesh.hpp"

namespace zuv::mesh_heal::uv {

/// The affine frame (u = g_u·p + o_u, v = g_v·p + o_v) that reproduces the face's coordinates
/// within 0.001 at every corner, fitted by least squares in the face's plane. None for fewer than
/// 3 corners or coordinates, non-finite input, a degenerate face or first edge, or coordinates
/// that are no affine image of the corners. `uvs` must hold at least as many entries as `corners`.
[[nodiscard]] std::optional<kernel::UvFrame> fit_uv_frame(std::span<const Point3> corners, std::span<const Uv> uvs);

}  // namespace zuv::mesh_heal::uv
