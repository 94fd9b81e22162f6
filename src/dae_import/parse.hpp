// The whole COLLADA import once the size check has passed: document, root transform, materials,
// geometries, definitions and the visual scene.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "dae_import/dae_error.hpp"
#include "dae_import/document.hpp"
#include "dae_import/material.hpp"
#include "kernel/geom/transform.hpp"
#include "kernel/model/import_scene.hpp"

namespace zuv::dae_import::parse {

/// File units and axes to metres and +Z up: the unit's scale (its 32-bit value), then identity
/// for "Z_UP", a −90° turn about +Y for "X_UP" (+X to +Z), else the Y-up to Z-up conversion.
[[nodiscard]] kernel::Transform root_transform(const doc::Document& d);

/// Reads the document and builds the scene. `Parse` for XML and document-model failures,
/// `Unsupported` for a library node that expands past the importer's limits; counted before any
/// mesh is healed, `ExpansionExceeded` for a visual scene that places more than
/// `kMaxExpandedParts` parts (a mesh one, an instance its definition's meshes) and
/// `TooManyEntries` for meshes and textures that no saved document could hold.
[[nodiscard]] std::expected<kernel::import::ImportResult, DaeError> parse_dae(std::span<const std::uint8_t> bytes,
                                                                              const material::TextureFiles& files);

}  // namespace zuv::dae_import::parse
