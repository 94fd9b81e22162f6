// Conversion of a parsed SketchUp model into an import scene: loose geometry as meshes, groups
// as group nodes, component placements as instances of definitions built once per (definition,
// material) pair, layers as tags, guides as guide lines, and warnings for what was worked around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/geom/transform.hpp"
#include "kernel/model/import_scene.hpp"
#include "mesh_heal/mesh.hpp"
#include "skp_import/material.hpp"
#include "skp_reader/model.hpp"

namespace zuv::skp_import::convert {

using kernel::Point3;
using kernel::Transform;
using kernel::import::ImportNode;
using kernel::import::MeshRecipe;

/// Everything a conversion produces; the first five fields form the import scene.
struct Output {
  std::vector<kernel::Material> materials;
  std::vector<kernel::import::DefRecipe> definitions;
  std::vector<ImportNode> roots;
  std::vector<kernel::Guide> guides;
  std::vector<kernel::import::ImportTag> tags;
  std::vector<std::string> textures_missing;
  std::vector<std::string> warnings;
};

/// Converts the whole model. Never fails: what cannot be converted is left out, and what was
/// repaired or dropped is said in the warnings. Deterministic for a given model.
[[nodiscard]] Output convert(const tarvik::model::Model& model);

/// The node moved by `t`: instances compose their transform with it, groups move their children,
/// meshes move their positions and refit each face's texture frame so that every corner keeps
/// its texture coordinates.
[[nodiscard]] ImportNode rebase_to_local(ImportNode node, const Transform& t);

/// A recipe from healed lists; a face gets a texture frame when it has one coordinate per outer
/// corner and at least 3 of them, and the frame can be fitted.
[[nodiscard]] MeshRecipe recipe_from_arrays(std::string name, std::vector<Point3> positions, mesh_heal::FaceLists lists,
                                            std::uint32_t material, std::vector<kernel::TagPath> tags);

/// The (run position, material key) pair a component definition is built for.
using DefKey = std::pair<std::size_t, std::uint16_t>;

/// The conversion state of one model. The caches make every (run, material) definition once.
class Converter {
 public:
  /// Both must outlive the converter.
  Converter(const tarvik::model::Model& model, const material::MatTable& materials);

  /// The scene node of a placement, with `name` in front of its own; none when nothing in it
  /// could be converted, or when it places a definition that is being built (a cycle).
  [[nodiscard]] std::optional<ImportNode> convert_node(const tarvik::model::Node& node,
                                                       const std::optional<std::string>& name);

  /// The healed meshes of run `run` placed by `placement`; one per piece when the run's mesh is
  /// non-manifold (with a warning). `material` is the inherited material key (0 for none).
  [[nodiscard]] std::vector<MeshRecipe> mesh_recipes(std::size_t run, const std::string& name, std::uint16_t material,
                                                     const Transform& placement);

  /// [[layer name]] for a layer key that names a layer with a name; empty otherwise (key 0).
  [[nodiscard]] std::vector<kernel::TagPath> layer_tags(std::uint16_t layer) const;

  /// Hands over the definitions built and the warnings given so far.
  [[nodiscard]] std::vector<kernel::import::DefRecipe> take_definitions() { return std::move(definitions_); }
  [[nodiscard]] std::vector<std::string> take_warnings() { return std::move(warnings_); }

 private:
  std::optional<ImportNode> convert_children_group(const tarvik::model::Node& node, std::string name);
  std::optional<ImportNode> convert_group(const tarvik::model::Node& node, std::string name, const Transform& world);
  std::optional<ImportNode> convert_instance(const tarvik::model::Node& node, const std::optional<std::string>& name,
                                             const Transform& world);
  /// The children converted without names and moved into the frame whose inverse is `to_local`.
  std::vector<ImportNode> local_children(const tarvik::model::Node& node, const Transform& to_local);
  std::optional<std::string> definition_name(std::size_t run) const;

  const tarvik::model::Model& model_;
  const material::MatTable& materials_;
  std::vector<kernel::import::DefRecipe> definitions_;
  std::vector<std::string> warnings_;
  /// Absent while a definition is being built, or when it came out empty.
  std::map<DefKey, std::optional<std::size_t>> def_cache_;
  /// Definitions built from a singular placement, whose nested placements are still missing.
  std::map<DefKey, std::size_t> restore_;
  std::map<std::uint32_t, std::size_t> definition_at_;  // archive index → position in definitions
  std::map<std::uint16_t, std::size_t> layer_at_;       // layer key → position in layers
};

}  // namespace zuv::skp_import::convert
