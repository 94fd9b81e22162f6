// The import scene: every importer's common output, which the document ingests as one undoable
// action, and the report of that ingestion.
//
// Importers build an `ImportScene` in metres, right-handed and Z-up, every mesh already healed,
// and hand it over whole; ingestion consumes it. Material indices of 4294967295 mean none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kernel/geom/math.hpp"
#include "kernel/geom/transform.hpp"
#include "kernel/model/guide.hpp"
#include "kernel/model/material.hpp"
#include "kernel/model/doc_refs.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel::import {

/// Material index meaning "no material".
inline constexpr std::uint32_t kNoMaterial = 0xFFFFFFFFu;

/// One healed polygon mesh; becomes one object.
struct MeshRecipe {
  std::string name;  ///< may be empty
  std::vector<Point3> positions;
  std::vector<IndexRing> faces;                        ///< outer ring of each face
  std::vector<std::uint32_t> face_materials;           ///< per face, into the scene's materials
  std::vector<std::optional<UvFrame>> face_uv_frames;  ///< may be shorter than faces
  std::vector<std::vector<IndexRing>> holes;           ///< per face; may be shorter than faces
  std::vector<TagPath> tags;
  std::uint32_t material = kNoMaterial;  ///< the object's default material
};

struct ImportNode;

/// A group; its children are built inside it. An empty name means unnamed.
struct GroupNode {
  std::string name;
  std::vector<ImportNode> children;
  std::vector<TagPath> tags;
  bool hidden = false;

  GroupNode() = default;
  GroupNode(const GroupNode&) = default;
  GroupNode(GroupNode&&) noexcept = default;
  GroupNode& operator=(const GroupNode&) = default;
  GroupNode& operator=(GroupNode&&) noexcept = default;
  /// Takes nested groups apart one level at a time, so a deep chain does not recurse.
  ~GroupNode();
};

/// One placement of the scene definition at index `definition`.
struct InstanceNode {
  std::size_t definition = 0;
  std::optional<std::string> name;
  Transform transform;
  std::vector<TagPath> tags;
  bool hidden = false;
};

/// A node of the scene tree: a mesh, a group or an instance.
struct ImportNode {
  std::variant<MeshRecipe, GroupNode, InstanceNode> node;
};

/// A component definition: its nodes in its own frame, and its name.
struct DefRecipe {
  std::vector<ImportNode> nodes;
  std::optional<std::string> name;

  /// A definition whose nodes are the given meshes, in order.
  [[nodiscard]] static DefRecipe from_meshes(std::optional<std::string> name, std::vector<MeshRecipe> meshes);
};

/// A tag the file declares, with its starting visibility.
struct ImportTag {
  TagPath path;
  bool hidden = false;
};

struct ImportScene {
  std::vector<Material> materials;
  std::vector<DefRecipe> definitions;  ///< instance nodes name them by position
  std::vector<ImportNode> roots;       ///< placed at world level
  std::vector<Guide> guides;           ///< lines (origin, direction) and points
  std::vector<ImportTag> tags;

  /// The entries a saved document gains once the scene is ingested: one per mesh, in the roots
  /// and in each definition (built once, however often placed), and one per textured material.
  /// An upper bound: a mesh the kernel cannot build is skipped. Walks without recursion.
  [[nodiscard]] std::uint64_t saved_entries() const;
  /// The bytes of the texture entries a saved document gains: each textured material's image
  /// whole, however many materials share it.
  [[nodiscard]] std::uint64_t saved_texture_bytes() const;
};

/// What an importer returns on success.
struct ImportResult {
  ImportScene scene;
  std::vector<std::string> textures_missing;  ///< texture files the file names but were not found
  std::vector<std::string> warnings;          ///< plain sentences on what was repaired or guessed
};

/// One thing the ingestion left out, with the reason in words.
struct SkippedMesh {
  std::string name;
  std::string reason;
  friend bool operator==(const SkippedMesh&, const SkippedMesh&) = default;
};

/// The result of an ingestion; watertight + leaky = objects_created.
struct ImportReport {
  std::vector<SkippedMesh> skipped;
  std::vector<std::string> textures_missing;
  std::size_t objects_created = 0;  ///< at world level and inside definitions
  std::size_t watertight = 0;
  std::size_t leaky = 0;
};

}  // namespace zuv::kernel::import
