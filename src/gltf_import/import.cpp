// glTF import driver: container, document, buffers, materials, definitions, node tree.
#include "gltf_import/import.hpp"

#include <fmt/format.h>

#include "gltf_import/buffers.hpp"
#include "gltf_import/convert.hpp"
#include "gltf_import/document.hpp"
#include "gltf_import/glb.hpp"
#include "gltf_import/material.hpp"
#include "kernel/base/error.hpp"
#include "kernel/document/document_error.hpp"
#include "mesh_heal/heal.hpp"

namespace zuv::gltf_import {
namespace {

// Turns glTF bytes into an import result, running container, parsing and validation in turn and
// returning the first failure as a GltfError. It then walks the scene roots to count mesh uses,
// and this function translates a limit hit there into an error. Meshes used at least twice become
// shared definitions, whose positions are handed through a context to the final conversion of the
// node tree. Warnings gather across both conversion steps and are finished last.
GltfError walk_error(convert::WalkLimit limit) {
  switch (limit) {
    case convert::WalkLimit::TooDeep:
      return GltfError{fmt::format("nodes nested deeper than {}", convert::kMaxNodeDepth)};
    case convert::WalkLimit::TooMany:
      return GltfError{kernel::DocumentError(kernel::DocErrorKind::ComponentExpansionExceeded).message(),
                       GltfErrorKind::ExpansionExceeded};
  }
  kernel::invariant_failed("unknown glTF walk limit");
}

}  // namespace

std::string GltfError::display() const { return fmt::format("glTF parse error: {}", message); }

std::expected<kernel::import::ImportResult, GltfError> import(std::span<const std::uint8_t> bytes) {
  const auto container = glb::read_container(bytes);
  if (!container) return std::unexpected(GltfError{container.error()});
  auto parsed = doc::parse(container->json);
  if (!parsed) return std::unexpected(GltfError{std::move(parsed.error())});
  const doc::Document& d = *parsed;
  // Must precede the steps below, which look things up by index. Problems are joined into one
  // message, such as "invalid glTF: asset: Missing data; scene: Index out of bounds;".
  if (const auto problems = doc::validate(d); !problems.empty()) {
    std::string text = "invalid glTF:";
    for (const doc::Problem& p : problems) text += fmt::format(" {}: {};", p.path, p.text);
    return std::unexpected(GltfError{std::move(text)});
  }

  kernel::import::ImportResult result;
  // Kept as a named local because the buffer list below is a reference into it.
  const buffers::Loaded loaded = buffers::load(d, container->bin, result.textures_missing);
  const accessor::BufferList& buffers = loaded.views;
  material::Converted materials = material::convert(d, buffers, result.textures_missing);
  result.scene.materials = std::move(materials.materials);

  const std::vector<doc::Index> roots = convert::scene_roots(d);
  std::vector<std::size_t> uses(d.meshes.size(), 0);
  std::vector<bool> visiting(d.nodes.size(), false);
  // Declared outside the loop, like the use counts, so that it carries over from one root to the
  // next.
  std::size_t entries = 0;
  for (const doc::Index r : roots) {
    if (auto walked = convert::count_meshes(d, r, uses, visiting, entries); !walked) {
      return std::unexpected(walk_error(walked.error()));
    }
  }

  convert::SplitWarnings warnings;
  std::vector<std::optional<std::size_t>> defs(d.meshes.size());
  for (std::size_t j = 0; j < d.meshes.size(); ++j) {
    // With use counts of 0, 1 and 3, just the third mesh gets a definition.
    if (uses[j] < 2) continue;
    const std::string name = convert::mesh_name(d.meshes[j], j);
    const convert::RawMesh raw = convert::extract_raw_mesh(d, d.meshes[j], buffers, materials.map);
    warnings.note_skipped_indices(j, name, raw.skipped);
    // Built with the identity transform because the definition is shared by uses that may be
    // placed differently.
    auto recipes = convert::build_recipes(raw, kernel::Transform::identity(), name, j, warnings);
    if (recipes.empty()) continue;
    // Taken before the push, so it is the position the new definition will have.
    defs[j] = result.scene.definitions.size();
    result.scene.definitions.push_back(kernel::import::DefRecipe::from_meshes(name, std::move(recipes)));
  }

  // Created after the loop above, which fills the definition positions it receives.
  const convert::Ctx ctx{d, buffers, materials.map, defs, mesh_heal::y_up_to_z_up()};
  for (const doc::Index r : roots) {
    // A root that converts to nothing is left out of the result.
    if (auto node = ctx.convert_node(r, kernel::Transform::identity(), warnings, visiting)) {
      result.scene.roots.push_back(std::move(*node));
    }
  }
  result.warnings = std::move(warnings).finish();
  return result;
}

}  // namespace zuv::gltf_import
