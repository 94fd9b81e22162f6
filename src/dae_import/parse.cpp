// Import driver: document model, tables, definitions from library nodes, the visual scene.
#include "dae_import/parse.hpp"

#include <fmt/format.h>

#include "dae_import/geometry.hpp"
#include "dae_import/meta.hpp"
#include "dae_import/scene.hpp"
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
  std::map<const doc::Node*, Expansion> counted;
  for (const std::string& id : order) {
    const doc::Node& n = *library_nodes.at(id);
    const auto too_large = [&] {
      return DaeError{DaeErrorKind::Unsupported,
                      fmt::format("library node '{}' expands to more than {} parts or {} levels", id, kMaxExpandedParts,
                                  doc::kMaxNodeDepth)};
    };
    if (const Expansion e = count_expansion(n, tables, counted);
        e.parts > kMaxExpandedParts || e.levels > doc::kMaxNodeDepth) {
      return std::unexpected(too_large());
    }
    std::vector<kernel::import::MeshRecipe> meshes;
    std::vector<const doc::Node*> visiting;
    Budget budget;
    if (!collect_meshes_from_node(n, compose_node_local(n.transforms), tables, meshes, warnings, visiting, budget)) {
      return std::unexpected(too_large());
    }
    if (meshes.empty()) continue;
    std::optional<std::string> name = n.name ? meta::decode_meta(*n.name).name : std::nullopt;
    definitions[id] = static_cast<std::uint32_t>(result.scene.definitions.size());
    result.scene.definitions.push_back(DefRecipe::from_meshes(name ? std::move(name) : id, std::move(meshes)));
  }

  if (const doc::VisualScene* vs = instanced_scene(d)) {
    const kernel::Transform root = root_transform(d);
    for (const doc::Node& n : vs->nodes) {
      if (auto node = convert_node(n, compose_node_local(n.transforms), root, tables, warnings)) {
        result.scene.roots.push_back(std::move(*node));
      }
    }
  }
  result.warnings = std::move(warnings).finish();
  return result;
}

}  // namespace zuv::dae_import::parse
