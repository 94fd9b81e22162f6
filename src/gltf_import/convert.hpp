// The scene walk of the glTF importer: raw meshes out of primitives, healed recipes, shared
// meshes as component definitions and the node tree with its world transforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "gltf_import/accessor.hpp"
#include "gltf_import/document.hpp"
#include "kernel/geom/transform.hpp"
#include "kernel/model/import_scene.hpp"
#include "mesh_heal/mesh.hpp"

namespace zuv::gltf_import::convert {

using kernel::Point3;
using kernel::Transform;
using kernel::import::ImportNode;
using kernel::import::MeshRecipe;

/// One glTF mesh before healing: all its triangle primitives in one soup.
struct RawMesh {
  std::vector<Point3> positions;
  std::vector<mesh_heal::Ring> faces;                ///< three indices each
  std::vector<std::uint32_t> face_materials;         ///< kNoMaterial for none
  std::vector<std::vector<mesh_heal::Uv>> face_uvs;  ///< three pairs, or empty
  std::size_t skipped = 0;                           ///< triangles naming vertices past their primitive
};

/// Warning texts by kind; each glTF mesh is reported at most once per kind.
struct SplitWarnings {
  std::vector<std::string> non_manifold, skipped, slivers;
  std::set<std::size_t> non_manifold_seen, skipped_seen, slivers_seen;

  /// Records the skipped-triangle warning of mesh `mesh` (nothing for a count of 0).
  void note_skipped_indices(std::size_t mesh, const std::string& name, std::size_t count);
  /// All warnings: non-manifold (at most 8 and a line counting the rest), skipped, slivers.
  [[nodiscard]] std::vector<std::string> finish() &&;
};

[[nodiscard]] std::string mesh_name(const doc::Mesh& mesh, std::size_t index);
[[nodiscard]] std::optional<std::string> node_name(const doc::Node& node);
[[nodiscard]] std::string group_name(const doc::Node& node, std::size_t index);

/// Deepest nesting of nodes the walk enters; deeper paths are refused rather than turned into a
/// tree that every later walk over the document would have to descend.
inline constexpr std::size_t kMaxNodeDepth = 512;
/// Most node entries the walk from the scene roots may make: every path to a node is one entry
/// and may become one node of the imported tree. A node listed twice by its parent doubles
/// everything below it, so a few kilobytes can otherwise ask for billions.
inline constexpr std::size_t kMaxNodeEntries = 1'000'000;

/// Why the walk from the scene roots stopped.
enum class WalkLimit : std::uint8_t {
  TooDeep,  ///< a path nests more than `kMaxNodeDepth` nodes
  TooMany,  ///< the roots' subtrees enter nodes more than `kMaxNodeEntries` times
};

/// Root nodes of the default scene, else of the first scene, else none.
[[nodiscard]] std::vector<doc::Index> scene_roots(const doc::Document& d);
/// Adds one use per mesh-bearing node of the subtree at `node`; nodes already on the path are not
/// entered. `entries` counts the nodes entered over all calls; the walk stops at the first path
/// deeper than `kMaxNodeDepth` or when `entries` passes `kMaxNodeEntries`, so its cost is bounded
/// by the limits and not by the number of paths the file describes.
[[nodiscard]] std::expected<void, WalkLimit> count_meshes(const doc::Document& d, doc::Index node,
                                                          std::vector<std::size_t>& counts, std::vector<bool>& visiting,
                                                          std::size_t& entries);
/// The triangle primitives of `mesh` in one soup; other modes and unreadable positions are left out.
[[nodiscard]] RawMesh extract_raw_mesh(const doc::Document& d, const doc::Mesh& mesh,
                                       const accessor::BufferList& buffers,
                                       const std::vector<std::uint32_t>& materials);
/// The weld tolerance of `positions` placed by `transform`: 1e-6 of their largest placed
/// coordinate (at least 1e-7) while that is within `kernel::tol::IMPORTED` (within 1 km of the
/// origin); beyond, 1e-6 of the largest coordinate placed without the translation where that is
/// smaller, so a mesh moved far away heals as it does near the origin.
[[nodiscard]] double weld_tolerance(std::span<const Point3> positions, const Transform& transform);
/// Heals `raw` placed by `transform` into one recipe, or one per piece of a non-manifold mesh,
/// welded at `weld_tolerance`.
[[nodiscard]] std::vector<MeshRecipe> build_recipes(const RawMesh& raw, const Transform& transform,
                                                    const std::string& name, std::size_t mesh, SplitWarnings& warnings);
/// A recipe named `name` from healed lists; faces with coordinates at every corner get a frame.
[[nodiscard]] MeshRecipe recipe_from_arrays(std::string name, std::vector<Point3> positions,
                                            mesh_heal::FaceLists lists);

/// The conversion context of the node walk.
struct Ctx {
  const doc::Document& doc;
  const accessor::BufferList& buffers;
  const std::vector<std::uint32_t>& materials;          ///< glTF material → scene material
  const std::vector<std::optional<std::size_t>>& defs;  ///< glTF mesh → scene definition
  Transform axis;                                       ///< file +Y up to document +Z up

  /// Node `index` and its subtree under the parent world transform; nothing when empty.
  [[nodiscard]] std::optional<ImportNode> convert_node(doc::Index index, const Transform& parent,
                                                       SplitWarnings& warnings, std::vector<bool>& visiting) const;
  /// The part node `index` contributes itself at world transform `world`: an instance, a mesh, a
  /// group of a split mesh's pieces, or nothing.
  [[nodiscard]] std::optional<ImportNode> own_part(doc::Index index, const Transform& world,
                                                   SplitWarnings& warnings) const;
};

/// The local transform of a node: its matrix, else translation × rotation × scale.
[[nodiscard]] Transform local_transform(const doc::Node& node);

}  // namespace zuv::gltf_import::convert
