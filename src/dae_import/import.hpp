// COLLADA import: the bytes of a .dae file (COLLADA 1.4.1) to an import scene.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "dae_import/dae_error.hpp"
#include "dae_import/material.hpp"
#include "kernel/model/import_scene.hpp"

namespace zuv::dae_import {

/// The importer's output: the scene, the texture files not found, and the warnings.
using DaeScene = kernel::import::ImportResult;
using material::TextureFile;
using material::TextureFiles;

/// Largest file the importer reads.
inline constexpr std::size_t kMaxFileBytes = 536870912;

/// `Unsupported` for a file of more than `kMaxFileBytes` bytes.
[[nodiscard]] std::optional<DaeError> size_error(std::size_t size);

/// Refuses oversized files unread; otherwise reads the document, converts its unit and up axis to
/// metres and +Z up, turns library nodes into component definitions and the instanced visual
/// scene into groups, meshes and instances, heals every mesh (non-manifold ones split with a
/// warning) and resolves textures among `files` (keyed by file name or path), listing the rest.
/// What the scene places is counted over the whole import before anything is healed: a scene past
/// the part budget or past what a saved document holds is refused at the cost of its counting.
/// Pure.
[[nodiscard]] std::expected<DaeScene, DaeError> import(std::span<const std::uint8_t> bytes, const TextureFiles& files);

}  // namespace zuv::dae_import
