// glTF and GLB import: the bytes of a .gltf or .glb file to an import scene.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "kernel/model/import_scene.hpp"

namespace zuv::gltf_import {

/// A glTF file that cannot be read: container, JSON or validation failure.
struct GltfError {
  std::string message;
  /// "glTF parse error: {message}".
  [[nodiscard]] std::string display() const;
};

/// Reads a GLB container or a glTF JSON text, validates it, loads embedded buffers and images,
/// converts materials, turns meshes used by several nodes into definitions with one instance per
/// use, bakes the world transform of the others, turns +Y up into +Z up and heals every mesh.
/// External files are never read: their URIs are listed in textures_missing. Pure.
[[nodiscard]] std::expected<kernel::import::ImportResult, GltfError> import(std::span<const std::uint8_t> bytes);

}  // namespace zuv::gltf_import
