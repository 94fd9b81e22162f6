// GLB writer: one binary glTF 2.0 file with one node and one mesh per solid, one primitive per
// material within a solid, welded vertices, 32-bit indices, metallic-roughness materials and
// embedded base-colour textures. Positions in metres with +Y up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernel/base/slotmap.hpp"
#include "kernel/model/doc_records.hpp"
#include "mesh_export/export.hpp"

namespace zuv::mesh_export {

using MaterialTable = kernel::MaterialStore;

struct GlbTexture {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  ///< the image as stored, never empty
  std::string mime_type;                                   ///< "image/png" or "image/jpeg"
};

struct GlbMaterialDef {
  std::string name;
  std::optional<GlbTexture> texture;
  kernel::Rgba colour;
};

struct GlbPrimitive {
  std::vector<float> positions;  ///< three per vertex, (x, z, −y) of the document
  std::vector<float> uvs;        ///< two per vertex; empty unless the material has a texture
  std::vector<std::uint32_t> indices;
  std::uint32_t material = 0;
  std::array<float, 3> min{}, max{};
};

struct GlbMesh {
  std::string name;
  std::vector<GlbPrimitive> primitives;
};

struct GlbModel {
  std::vector<GlbMaterialDef> materials;  ///< entry 0 is always "Default"
  std::vector<GlbMesh> meshes;
};

/// Materials and meshes of the solids: material 0 is "Default" (204, 204, 204, 255); each
/// distinct `MaterialId` appends one material at its first triangle; a solid's triangles are
/// grouped by material in order of first appearance; triangles whose welded corners are not
/// three distinct vertices are dropped, and a solid left with nothing adds no mesh.
GlbModel build_glb_meshes(std::span<const ExportSolid> solids, const MaterialTable& materials);

/// The whole GLB file, or none when no solid keeps a triangle.
std::optional<std::vector<std::uint8_t>> write_glb(std::span<const ExportSolid> solids, const MaterialTable& materials);

}  // namespace zuv::mesh_export
