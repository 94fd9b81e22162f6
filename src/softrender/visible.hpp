// What a picture of the document shows: the hidden set of the document or of a scene, the
// renderable items of the visible document with their world transforms and stable ids, and the
// bounding box of the visible geometry. Snapshots, line drawings, prints and raycasts share it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "kernel/document/document.hpp"
#include "kernel/geom/aabb.hpp"
#include "kernel/geom/transform.hpp"
#include "tessellate/tessellate.hpp"

namespace zuv::softrender {

/// The leaves a hidden state hides. Groups and tags are expanded before the set is built.
struct HiddenLeaves {
  std::set<kernel::ObjectId> objects;
  std::set<kernel::InstanceId> instances;

  /// The document's current hidden state: its live user-hidden nodes and its hidden tags.
  [[nodiscard]] static HiddenLeaves of_document(const kernel::Document& doc);
  /// The hidden state a scene stores, taken as it is (a scene already lists leaves).
  [[nodiscard]] static HiddenLeaves from_lists(const std::vector<kernel::ObjectId>& objects,
                                               const std::vector<kernel::InstanceId>& instances);
};

/// One renderable item. The mesh is shared between the items of one listing that place the same
/// object (every placement of a definition), so it is triangulated once per listing.
struct DocumentItem {
  std::shared_ptr<const tessellate::RenderMesh> mesh;  ///< object coordinates; never null
  kernel::Transform transform;                         ///< object → world
  std::uint64_t sid = 0;  ///< the object's stable id, or the instance's for every part of an instance
};

/// The visible items: world objects in slot order, then every part of every world instance in
/// slot order and expansion order. Objects that fail to triangulate and entities without a stable
/// id are left out.
[[nodiscard]] std::vector<DocumentItem> document_items_hiding(const kernel::Document& doc, const HiddenLeaves& hidden);

/// The box of the vertex positions of the visible geometry (no triangulation, no stable ids
/// needed); (−0.5, −0.5, −0.5) to (0.5, 0.5, 0.5) when nothing is visible.
[[nodiscard]] kernel::Aabb3 document_bbox_hiding(const kernel::Document& doc, const HiddenLeaves& hidden);

}  // namespace zuv::softrender
