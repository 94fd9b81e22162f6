// Import driver: document model, tables, definitions from library nodes, the visual scene.
#include "dae_import/parse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "dae_import/geometry.hpp"
#include "dae_import/meta.hpp"
#include "dae_import/scene.hpp"
#include "kernel/serialize/save.hpp"
#include "mesh_heal/heal.hpp"

namespace zuv::dae_import::parse {
namespace {

using kernel::import::DefRecipe;

/// The visual scene the scene element instances; none when the reference is not local, names no
/// visual scene, or names two.
const doc::VisualScene* instanced_scene(const doc::Document& d) {
  if (!d.scene) return nullptr;
  const auto id = doc::local_ref(*d.scene);
  if (!id) return nullptr;
  const doc::VisualScene* found = nullptr;
  for (const doc::VisualScene& vs : d.visual_scenes) {
    if (vs.id != *id) continue;
    if (found) return nullptr;
    found = &vs;
  }
  return found;
}

/// The refusal of library node `id`, whose expansion passes the importer's limits.
DaeError too_large(std::string_view id) {
  return DaeError{DaeErrorKind::Unsupported, fmt::format("library node '{}' expands to more than {} parts or {} levels",
                                                         id, kMaxExpandedParts, doc::kMaxNodeDepth)};
}

/// Counts what the import would heal and place before any of it is healed, so that a file refused
/// for its size costs its counting and not its building: a library node past the expansion limits
/// (the first in `order`), a scene that places more parts than the merge takes, and meshes and
/// textures past what a saved document holds are refused whole.
std::optional<DaeError> refuse_past_limits(const std::vector<std::string>& order, const Tables& tables,
                                           const doc::VisualScene* scene, std::size_t textures) {
  std::map<const doc::Node*, Expansion> counted;
  std::map<std::string, std::size_t, std::less<>> definition_meshes;
  // Each count is at most one past a million and there are fewer nodes than bytes: no sum wraps.
  std::uint64_t entries = textures;
  for (const std::string& id : order) {
    const Expansion e = count_expansion(*tables.library_nodes.at(id), tables, counted);
    if (e.parts > kMaxExpandedParts || e.levels > doc::kMaxNodeDepth) return too_large(id);
    if (e.meshes == 0) continue;  // a node without meshes makes no definition
    definition_meshes.emplace(id, e.meshes);
    entries += e.meshes;  // a definition's meshes are built once, however often it is placed
  }
  const SceneCount placed = scene ? count_scene(scene->nodes, tables, definition_meshes) : SceneCount{};
  if (placed.parts > kMaxExpandedParts) {
    return DaeError{DaeErrorKind::ExpansionExceeded,
                    fmt::format("the visual scene places more than {} parts", kMaxExpandedParts)};
  }
  entries += placed.meshes;
  // With the manifest, such a scene passes what a .zuv file holds, whatever document receives it.
  if (entries >= kernel::kMaxSavedEntries) {
    return DaeError{DaeErrorKind::TooManyEntries,
                    fmt::format("the scene holds {} meshes and textures, more than a .zuv file can save", entries),
                    entries};
  }
  return std::nullopt;
}

}  // namespace

kernel::Transform root_transform(const doc::Document& d) {
  const kernel::Transform scale = kernel::Transform::scale(double(d.unit));
  kernel::Transform axis = mesh_heal::y_up_to_z_up();
  if (d.up_axis == "Z_UP") {
    axis = kernel::Transform::identity();
  } else if (d.up_axis == "X_UP") {
    axis = *kernel::Transform::rotation({0, 1, 0}, -1.5707963267948966);
  }
  return scale.then(axis);
}

std::expected<kernel::import::ImportResult, DaeError> parse_dae(std::span<const std::uint8_t> bytes,
                                                                const material::TextureFiles& files) {
  auto read = doc::read(bytes);
  if (!read) return std::unexpected(DaeError{DaeErrorKind::Parse, std::move(read.error())});
  const doc::Document& d = *read;

  kernel::import::ImportResult result;
  material::MaterialTable materials = material::build_material_table(d, files);
  result.scene.materials = std::move(materials.materials);
  result.textures_missing = std::move(materials.textures_missing);

  const GeometryTable geometries = build_geometry_table(d);

  // Library nodes by id; a later node with an id takes over the earlier one's place in the order.
  std::map<std::string, const doc::Node*, std::less<>> library_nodes;
  std::vector<std::string> order;
  for (const doc::Node& n : d.library_nodes) {
    if (!n.id) continue;
    if (library_nodes.insert_or_assign(*n.id, &n).second) order.push_back(*n.id);
  }

  std::map<std::string, std::uint32_t, std::less<>> definitions;
  Warnings warnings;
  const Tables tables{geometries, library_nodes, definitions, materials.index};
  const doc::VisualScene* scene = instanced_scene(d);
  const auto textures = static_cast<std::size_t>(
      std::ranges::count_if(result.scene.materials, [](const kernel::Material& m) { return m.texture.has_value(); }));
  if (auto refused = refuse_past_limits(order, tables, scene, textures)) return std::unexpected(std::move(*refused));

  for (const std::string& id : order) {
    const doc::Node& n = *library_nodes.at(id);
    std::vector<kernel::import::MeshRecipe> meshes;
    std::vector<const doc::Node*> visiting;
    Budget budget;
    // Counted above, so the walk stays within its budget; should it not, the file is still refused.
    if (!collect_meshes_from_node(n, compose_node_local(n.transforms), tables, meshes, warnings, visiting, budget)) {
      return std::unexpected(too_large(id));
    }
    if (meshes.empty()) continue;
    std::optional<std::string> name = n.name ? meta::decode_meta(*n.name).name : std::nullopt;
    definitions[id] = static_cast<std::uint32_t>(result.scene.definitions.size());
    result.scene.definitions.push_back(DefRecipe::from_meshes(name ? std::move(name) : id, std::move(meshes)));
  }

  if (scene) {
    const kernel::Transform root = root_transform(d);
    for (const doc::Node& n : scene->nodes) {
      if (auto node = convert_node(n, compose_node_local(n.transforms), root, tables, warnings)) {
        result.scene.roots.push_back(std::move(*node));
      }
    }
  }
  result.warnings = std::move(warnings).finish();
  return result;
}

}  // namespace zuv::dae_import::parse
