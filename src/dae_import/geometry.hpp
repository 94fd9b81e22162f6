// COLLADA mesh geometries to raw polygon meshes: positions, triangles, polylists and polygons
// with holes, per-corner texture coordinates and per-face material symbols.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dae_import/document.hpp"
#include "mesh_heal/mesh.hpp"

namespace zuv::dae_import::parse {

using kernel::Point3;

/// The polygons of one geometry before healing, in file units and axes; the four per-face lists
/// run parallel to `faces`.
struct RawMesh {
  std::vector<Point3> positions;
  std::vector<mesh_heal::Ring> faces;                ///< outer loops
  std::vector<std::string> face_materials;           ///< material symbol; empty when none
  std::vector<std::vector<mesh_heal::Uv>> face_uvs;  ///< one pair per corner, or empty
  std::vector<std::vector<mesh_heal::Ring>> holes;   ///< empty but for polygons with holes
};

/// Geometry id → its mesh, or none when no face was read (a later geometry with the id replaces).
using GeometryTable = std::map<std::string, std::optional<RawMesh>, std::less<>>;

/// Every geometry with an id whose element is a plain mesh, in document order.
[[nodiscard]] GeometryTable build_geometry_table(const doc::Document& d);

/// The faces of one mesh; none when no face was read. Unreadable primitives, dangling references
/// and out-of-range indices drop what they touch, silently.
[[nodiscard]] std::optional<RawMesh> read_mesh(const doc::Mesh& mesh);

/// The index offset and coordinate pairs of a primitive's first TEXCOORD input; none when that
/// input's source is missing, holds no float array or yields no pair.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::vector<mesh_heal::Uv>>> find_texcoord_source(
    std::span<const doc::Input> inputs, std::span<const doc::Source> sources);

}  // namespace zuv::dae_import::parse
