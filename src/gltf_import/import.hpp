// glTF and GLB import: the bytes of a .gltf or .glb file to an import scene.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "kernel/model/import_scene.hpp"

namespace zuv::gltf_import {

/// What kind of failure a `GltfError` is.
enum class GltfErrorKind : std::uint8_t {
  Parse,              ///< container, JSON, validation or node nesting
  ExpansionExceeded,  ///< the node graph places more than the document takes in one merge
};

/// A glTF file that cannot be read or cannot be merged. An `ExpansionExceeded` failure carries the
/// document's own message for that limit, so the host can refuse it as the merge would have.
struct GltfError {
  std::string message;
  GltfErrorKind kind = GltfErrorKind::Parse;
  /// "glTF parse error: {message}".
  [[nodiscard]] std::string display() const;
};

/// Reads a GLB container or a glTF JSON text, validates it, loads embedded buffers and images,
/// converts materials, turns meshes used by several nodes into definitions with one instance per
/// use, bakes the world transform of the others, turns +Y up into +Z up and heals every mesh.
/// External files are never read: their URIs are listed in textures_missing. Nodes nested deeper
/// than 512 are a parse failure; a node graph whose paths enter nodes more than 1,000,000 times is
/// refused with `ExpansionExceeded` before anything is built. Pure.
[[nodiscard]] std::expected<kernel::import::ImportResult, GltfError> import(std::span<const std::uint8_t> bytes);

}  // namespace zuv::gltf_import
