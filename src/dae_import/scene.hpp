// The node walks of the COLLADA importer: library nodes into component definitions, the visual
// scene's nodes into groups, meshes and instances, every placed mesh healed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dae_import/document.hpp"
#include "dae_import/geometry.hpp"
#include "kernel/geom/transform.hpp"
#include "kernel/model/import_scene.hpp"
#include "mesh_heal/heal.hpp"

namespace zuv::dae_import::parse {

using kernel::Transform;
using kernel::import::ImportNode;
using kernel::import::MeshRecipe;

/// Most meshes and node instances one library node may expand to: past it the ingestion would
/// refuse the definition anyway, and a few nested instances can otherwise ask for billions.
inline constexpr std::size_t kMaxExpandedParts = 1'000'000;

/// Non-manifold warnings, one per geometry reference.
class Warnings {
 public:
  /// Records the warning for reference `g` the first time it is met.
  void non_manifold(std::string_view g, const std::string& name, std::size_t pieces);
  /// At most 8 texts, then one line counting the rest.
  [[nodiscard]] std::vector<std::string> finish() &&;

 private:
  std::vector<std::string> texts_;
  std::set<std::string, std::less<>> warned_;
};

/// The lookups both walks share.
struct Tables {
  const GeometryTable& geometries;
  const std::map<std::string, const doc::Node*, std::less<>>& library_nodes;
  const std::map<std::string, std::uint32_t, std::less<>>& definitions;  ///< library-node id → definition
  const std::map<std::string, std::uint32_t, std::less<>>& materials;    ///< material id → scene material
};

/// The product of a node's transform elements in document order (the last acts first).
[[nodiscard]] Transform compose_node_local(const std::vector<doc::TransformElement>& elements);

/// Material symbol → scene material, from the instance's binding.
[[nodiscard]] std::map<std::string, std::uint32_t, std::less<>> build_sym_to_dense(
    const doc::InstanceGeometry& instance, const std::map<std::string, std::uint32_t, std::less<>>& materials);

/// A recipe from healed lists; faces with a coordinate per corner (3 or more) get a fitted frame.
[[nodiscard]] MeshRecipe recipe_from_arrays(std::string name, std::vector<kernel::Point3> positions,
                                            mesh_heal::FaceLists lists, std::vector<kernel::TagPath> tags);

/// One recipe, or one per piece of a non-manifold mesh (warned once per reference `g`).
[[nodiscard]] std::vector<MeshRecipe> recipes_from_healed(const std::string& name, std::string_view g,
                                                          mesh_heal::HealedMesh healed,
                                                          const std::vector<kernel::TagPath>& tags, Warnings& warnings);

/// The limits of one library node's expansion.
struct Budget {
  std::size_t parts = kMaxExpandedParts;  ///< meshes and node instances still allowed
  std::size_t depth = 0;                  ///< levels entered so far
};

/// Parts and levels of one library node's expansion, counted without healing anything.
struct Expansion {
  std::size_t parts = 0;   ///< meshes and node instances, saturated one past `kMaxExpandedParts`
  std::size_t levels = 0;  ///< nodes on the longest path, saturated one past `doc::kMaxNodeDepth`
  std::size_t meshes = 0;  ///< the meshes among the parts: the definition's meshes once healed
};

/// What `collect_meshes_from_node` would walk from `node`, with the same rule for library nodes
/// already on the path, counted first so that a refused expansion costs its counting and not its
/// building. Each library node instance reached without meeting the path is counted once and
/// remembered in `memo`, so a graph that doubles at every level costs one visit per node.
[[nodiscard]] Expansion count_expansion(const doc::Node& node, const Tables& tables,
                                        std::map<const doc::Node*, Expansion>& memo);

/// What the instanced visual scene places, counted without healing anything.
struct SceneCount {
  std::size_t parts = 0;   ///< its meshes, and for each instance its definition's meshes, as the merge counts them
  std::size_t meshes = 0;  ///< its own meshes, each healed and built once
};

/// The counts of the nodes `nodes` of a visual scene, with `definition_meshes` giving, for each
/// library node that makes a definition, its meshes. Both saturate one past `kMaxExpandedParts`.
[[nodiscard]] SceneCount count_scene(const std::vector<doc::Node>& nodes, const Tables& tables,
                                     const std::map<std::string, std::size_t, std::less<>>& definition_meshes);

/// Appends the healed meshes of `node` and of everything below it, placed by `w`. Library nodes
/// already on `visiting` (the instanced library nodes on the current path; at most
/// `doc::kMaxNodeDepth` of them) are skipped, so a self-reference expands one level. False when
/// the expansion passes `kMaxExpandedParts` parts or `doc::kMaxNodeDepth` levels.
[[nodiscard]] bool collect_meshes_from_node(const doc::Node& node, const Transform& w, const Tables& tables,
                                            std::vector<MeshRecipe>& out, Warnings& warnings,
                                            std::vector<const doc::Node*>& visiting, Budget& budget);

/// The import node of a visual-scene node with accumulated transform `q`: its meshes, instances
/// and converted children; none when it has none, the only one when it has one, else a group.
[[nodiscard]] std::optional<ImportNode> convert_node(const doc::Node& node, const Transform& q, const Transform& root,
                                                     const Tables& tables, Warnings& warnings);

}  // namespace zuv::dae_import::parse
