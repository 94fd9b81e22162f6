// DocAction: the undoable record of one document edit, one variant per kind of edit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/model/attr.hpp"
#include "kernel/geom/axes.hpp"
#include "kernel/model/doc_records.hpp"
#include "kernel/history/change.hpp"
#include "kernel/model/doc_refs.hpp"
#include "kernel/base/ids.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/sketch/sketch.hpp"
#include "kernel/sketch/sketch_change.hpp"
#include "kernel/topo/topo.hpp"
#include "kernel/geom/transform.hpp"
#include "kernel/history/action_stack.hpp"

namespace zuv::kernel {

namespace action {

// 0: the records of one transaction, oldest first.
struct Compound {
  std::vector<ActionPtr> actions;
  std::optional<CompoundMeta> meta;
};
// 1
struct SetAttribute {
  std::string ns;
  std::string key;
  AttrTarget target;
  AttrValue value;
  std::optional<AttrValue> previous;
};
// 2
struct DeletedAttributes {
  std::string ns;
  std::vector<std::pair<std::string, AttrValue>> removed;
  AttrTarget target;
  bool whole_namespace = false;
};
// 3: a solid made from a sketch region; the region's edges left the sketch.
struct CreatedObject {
  std::shared_ptr<const RemovedScaffolding> scaffolding;
  /// The region commit's exact change to the sketch. Undo draws the outline again and redo
  /// removes it by positions; this only tells which state under the recorded keys each result
  /// stands for, so the drawing records around the commit still step exactly (`SketchAliases`).
  std::shared_ptr<const SketchChange> sketch_change;
  std::vector<AnnotationReanchor> reanchors;
  ObjectId object;
  SketchId sketch;
  std::optional<ObjectId> replaced;
  bool consumed = false;
};
// 4
struct AppliedObjectOp {
  ObjectId object;
};
// 5
struct CombinedObjects {
  std::vector<AnnotationReanchor> reanchors;
  ObjectId result, first, second;
};
// 6
struct CombinedNodes {
  std::vector<NodeId> operands;
  std::vector<ObjectId> results;
  std::vector<AnnotationReanchor> reanchors;
  std::optional<GroupId> group;
  NodeId a, b;
};
// 7
struct SlicedObject {
  ObjectId source, positive, negative;
  std::vector<AnnotationReanchor> reanchors;
};
// 8
struct PushedThroughObject {
  std::vector<ObjectId> pieces;
  std::vector<AnnotationReanchor> reanchors;
  ObjectId source;
};
// 9: objects moved by one transform, each with its shape before, in the order moved.
struct TransformedObjects {
  std::vector<std::pair<ObjectId, std::shared_ptr<const Object>>> objects;
  std::vector<AnnotationReanchor> reanchors;
  Transform transform;
};
// 10
struct TransformedSketch {
  std::shared_ptr<const Sketch> before;
  SketchId sketch;
  Transform transform;
};
// 11
struct TransformedSketchIsland {
  std::shared_ptr<const Sketch> before;
  SketchId sketch;
  SketchIslandId island;
  Transform transform;
};
// 12
struct DetachedSketchIsland {
  std::shared_ptr<const RemovedScaffolding> scaffolding;
  SketchId source;
  SketchId detached;
};
// 13
struct RevivedSketch {
  SketchId sketch;
};
// 14
struct TransformedSelection {
  std::vector<std::pair<ObjectId, std::shared_ptr<const Object>>> objects;
  std::vector<std::pair<SketchId, std::shared_ptr<const Sketch>>> sketches;
  std::vector<std::pair<InstanceId, Transform>> instances;
  Transform transform;
  std::vector<AnnotationReanchor> reanchors;
};
// 15: the whole model scaled uniformly about `pivot`; every list holds the state before.
struct RescaledModel {
  /// The axes origin before; none when the edit left the axes frame alone.
  std::optional<Point3> axes_origin;
  std::vector<std::pair<ObjectId, std::shared_ptr<const Object>>> objects;
  std::vector<std::pair<SketchId, std::shared_ptr<const Sketch>>> sketches;
  std::vector<std::pair<GuideId, Guide>> guides;
  std::vector<std::pair<InstanceId, Transform>> instances;
  double factor = 1.0;
  Point3 pivot{};
};

// 16
struct MovedAxes {
  AxesFrame before;
  AxesFrame after;
};
// 17
struct MovedSketchVertex {
  SketchId sketch;
  SketchVertexId vertex;
  Point3 from;
  Point3 to;
};
// 18: one drawing gesture: what it changed in the sketch, not the sketch.
struct SketchGesture {
  SketchId sketch;
  std::shared_ptr<const SketchChange> change;
  bool began_fresh = false;
};
// 19
struct GroupedNodes {
  GroupId group;
  std::optional<GroupId> parent;
  std::optional<std::vector<NodeId>> parent_members_before;
};
// 20
struct ExplodedGroup {
  GroupId group;
  std::optional<GroupId> parent;
  std::optional<std::vector<NodeId>> parent_members_before;
  std::vector<AnnotationReanchor> reanchors;
};
// 21
struct DeletedNode {
  std::vector<NodeId> subtree;
  NodeId node;
  std::optional<GroupId> parent;
  std::optional<std::vector<NodeId>> parent_members_before;
  std::vector<AnnotationReanchor> reanchors;
};
// 22: a selection became a definition, placed once where the selection stood.
struct MadeComponent {
  std::vector<NodeId> selection;
  std::vector<std::pair<ObjectId, std::optional<GroupId>>> objects;  ///< with the parent before
  std::vector<GroupId> groups;
  std::vector<InstanceId> instances;
  std::vector<AnnotationReanchor> reanchors;
  std::optional<std::vector<NodeId>> parent_members_before;
  ComponentId component;
  InstanceId instance;
  std::optional<GroupId> parent;
};
struct PlacedInstance {
  InstanceId instance;
};
struct CopiedNode {
  NodeId top;
  std::optional<GroupId> parent;
  std::vector<ObjectId> objects;
  std::vector<GroupId> groups;
  std::vector<InstanceId> instances;
};
struct CopiedNodes {
  std::vector<std::pair<NodeId, std::optional<GroupId>>> tops;
  std::vector<ObjectId> objects;
  std::vector<GroupId> groups;
  std::vector<InstanceId> instances;
};
struct AddedGuide {
  GuideId guide;
};
struct RemovedGuide {
  GuideId guide;
};
struct ClearedGuides {
  std::vector<GuideId> guides;
};
struct AddedAnnotation {
  AnnotationId annotation;
};
struct RemovedAnnotation {
  AnnotationId annotation;
};
struct EditedAnnotation {
  AnnotationReanchor edit;
};
// 32
struct DeletedSketch {
  SketchId sketch;
};
struct MovedInstance {
  InstanceId instance;
  Transform before;
  Transform after;
};
// 34
struct AppliedDefinitionOp {
  ComponentId definition;
  ObjectId object;
};
struct ExplodedInstance {
  InstanceId instance;
  std::optional<GroupId> parent;
  std::vector<ObjectId> objects;
  std::vector<GroupId> groups;
  std::vector<InstanceId> instances;
  std::vector<SketchId> sketches;
  std::vector<NodeId> tops;
  std::vector<AnnotationReanchor> reanchors;
};
struct MadeUnique {
  InstanceId instance;
  ComponentId def_before;
  ComponentId def_after;
  std::optional<std::string> name;
};
// 37: a definition opened for editing through one of its world instances.
struct OpenedExplodeSession {
  std::vector<ObjectId> objects;
  std::vector<SketchId> sketches;
  std::vector<InstanceId> placements;
  std::vector<std::pair<ObjectId, std::shared_ptr<const Object>>> object_snapshots;
  std::vector<std::pair<SketchId, std::shared_ptr<const Sketch>>> sketch_snapshots;
  std::vector<GroupId> groups;
  std::vector<std::pair<InstanceId, Transform>> instance_poses;
  InstanceId instance;
  ComponentId definition;
  Transform pose;
};
// 38: the innermost component session closed.
struct ClosedExplodeSession {
  std::vector<NodeId> members_before;
  std::vector<ObjectId> objects_added;
  std::vector<SketchId> sketches_added;
  std::vector<GroupId> groups_added;
  std::vector<InstanceId> instances_added;
  std::vector<ObjectId> objects;
  std::vector<SketchId> sketches;
  std::vector<InstanceId> placements;
  std::vector<GroupId> groups;
  std::vector<std::pair<InstanceId, Transform>> instance_poses;
  /// The session's objects whose shape the session changed: they went back through the inverse
  /// pose, where the others took back their solid as it stood in the definition.
  std::vector<ObjectId> objects_remapped;
  InstanceId instance;
  ComponentId definition;
  Transform pose;
  std::size_t depth = 0;
  bool definition_deleted = false;
};
struct OpenedGroupSession {
  std::vector<NodeId> members;
  GroupId group;
  std::vector<AnnotationReanchor> reanchors;
};
struct ClosedGroupSession {
  std::vector<NodeId> members_before;
  std::vector<NodeId> members_after;
  std::vector<AnnotationReanchor> reanchors;
  GroupId group;
  std::size_t undo_depth = 0;
};
// 41
struct PaintedFace {
  ObjectId object;
  FaceId face;
  std::optional<MaterialId> before;
  std::optional<MaterialId> after;
  /// The face's outer ring when it was painted: undo and redo find the face by it when a later
  /// edit rebuilt the face under another key.
  std::vector<Point3> outline;
};
struct SetObjectMaterial {
  ObjectId object;
  std::optional<MaterialId> before;
  std::optional<MaterialId> after;
};
struct SetFaceUvFrame {
  std::optional<UvFrame> before;
  std::optional<UvFrame> after;
  ObjectId object;
  FaceId face;
};
struct ReplacedMaterial {
  std::vector<std::pair<ObjectId, FaceId>> faces;
  std::vector<ObjectId> objects;
  MaterialId before;
  MaterialId after;
};
struct SetMaterialOpacity {
  MaterialId material;
  std::uint8_t before = 255;
  std::uint8_t after = 255;
};
// 46
struct SetNodeMeta {
  std::vector<TagPath> tags_before;
  std::vector<TagPath> tags_after;
  std::optional<std::string> name_before;
  std::optional<std::string> name_after;
  NodeId node;
};
// 47
struct RenamedComponent {
  std::optional<std::string> name_before;
  std::optional<std::string> name_after;
  ComponentId definition;
};
/// A node's tag list before and after a tag edit.
struct NodeTagsChange {
  NodeId node;
  std::vector<TagPath> before;
  std::vector<TagPath> after;
};
/// The identity a deleted tag path had: its stable id and its attribute dictionaries.
struct TagIdentity {
  TagPath path;
  std::uint64_t sid = 0;
  std::map<std::string, std::map<std::string, AttrValue>> attrs;
};
// 48
struct DeletedTag {
  std::vector<std::pair<TagPath, bool>> registry_entries;
  std::vector<TagIdentity> identities;
  std::vector<NodeTagsChange> node_tags;
};
// 49: registered paths moved, in the order they moved.
struct RenamedTag {
  std::vector<std::pair<TagPath, TagPath>> moves;
  std::vector<NodeTagsChange> node_tags;
};
struct FollowMeSweep {
  std::vector<AnnotationReanchor> reanchors;
  ObjectId created;
  std::optional<ObjectId> replaced;
};
/// Everything one import added. Undo flags the records deleted and unregisters the tags, whose
/// stable ids and attributes stay in the document; redo reverses both, so each path registers
/// again under the id it kept. Materials the import added are not listed: they stay after an undo.
struct ImportedScene {
  std::vector<NodeId> roots;  ///< the top-level nodes built, in scene order (kept, not replayed)
  std::vector<ObjectId> objects;
  std::vector<ComponentId> definitions;
  std::vector<InstanceId> instances;
  std::vector<GroupId> groups;
  std::vector<GuideId> guides;
  std::vector<std::pair<TagPath, bool>> tags;  ///< paths the import registered, with their hidden flag
  std::vector<SketchId> sketches;
};
struct DeletedDefinitionObject {
  ObjectId object;
};
struct ConsumedScaffolding {
  SketchId sketch;
  std::shared_ptr<const RemovedScaffolding> scaffolding;
  /// The removal's exact change to the sketch, used as the region commit's (`CreatedObject`).
  std::shared_ptr<const SketchChange> sketch_change;
};
struct PlaceTextCompound {
  std::vector<ActionPtr> actions;
};

}  // namespace action

/// The transform of a uniform scale by `factor` that keeps `pivot` fixed: the plain scale when
/// the pivot is exactly the origin, otherwise the move of the pivot to the origin, the scale and
/// the move back, composed in that order.
[[nodiscard]] Transform rescale_transform(double factor, const Point3& pivot);

/// The nodes whose tag lists the records change, as a document change.
inline DocChange nodes_change(const std::vector<action::NodeTagsChange>& records) {
  DocChange c;
  for (const auto& r : records) {
    if (const auto* o = std::get_if<ObjectId>(&r.node))
      c.objects.push_back(*o);
    else if (const auto* g = std::get_if<GroupId>(&r.node))
      c.groups.push_back(*g);
    else
      c.instances.push_back(std::get<InstanceId>(r.node));
  }
  return c;
}

/// One recorded edit: a tagged variant whose index is the variant's fixed number (0..54).
struct DocAction {
  using Variant = std::variant<
      action::Compound, action::SetAttribute, action::DeletedAttributes, action::CreatedObject, action::AppliedObjectOp,
      action::CombinedObjects, action::CombinedNodes, action::SlicedObject, action::PushedThroughObject,
      action::TransformedObjects, action::TransformedSketch, action::TransformedSketchIsland,
      action::DetachedSketchIsland, action::RevivedSketch, action::TransformedSelection, action::RescaledModel,
      action::MovedAxes, action::MovedSketchVertex, action::SketchGesture, action::GroupedNodes, action::ExplodedGroup,
      action::DeletedNode, action::MadeComponent, action::PlacedInstance, action::CopiedNode, action::CopiedNodes,
      action::AddedGuide, action::RemovedGuide, action::ClearedGuides, action::AddedAnnotation,
      action::RemovedAnnotation, action::EditedAnnotation, action::DeletedSketch, action::MovedInstance,
      action::AppliedDefinitionOp, action::ExplodedInstance, action::MadeUnique, action::OpenedExplodeSession,
      action::ClosedExplodeSession, action::OpenedGroupSession, action::ClosedGroupSession, action::PaintedFace,
      action::SetObjectMaterial, action::SetFaceUvFrame, action::ReplacedMaterial, action::SetMaterialOpacity,
      action::SetNodeMeta, action::RenamedComponent, action::DeletedTag, action::RenamedTag, action::FollowMeSweep,
      action::ImportedScene, action::DeletedDefinitionObject, action::ConsumedScaffolding, action::PlaceTextCompound>;

  Variant v;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> DocAction(T&& t)
      : v(std::forward<T>(t)) {}  // NOLINT: implicit from any variant payload

  [[nodiscard]] std::size_t index() const { return v.index(); }
  /// The variant's name, e.g. "SketchGesture".
  [[nodiscard]] std::string_view variant_name() const;
  template <class T>
  [[nodiscard]] const T* get_if() const {
    return std::get_if<T>(&v);
  }

  /// The transaction label, for a `Compound` with meta; none otherwise.
  [[nodiscard]] std::optional<std::string_view> label() const;

  /// Nodes the record created, in order (concatenated through nested records).
  [[nodiscard]] std::vector<NodeId> created_nodes() const;
  /// Objects whose geometry or membership the record changed (through nested records).
  [[nodiscard]] std::vector<ObjectId> touched_objects() const;
  /// Objects whose solid the record built or replaced with another shape: made, reshaped, moved,
  /// copied, imported, or brought back from a component session through its inverse pose
  /// (through nested records). Renames, paint and deletions are not among them.
  [[nodiscard]] std::vector<ObjectId> reshaped_objects() const;
  /// Sketches the record changed (through nested records).
  [[nodiscard]] std::vector<SketchId> touched_sketches() const;
  /// Objects and sketches the record created (through nested records).
  [[nodiscard]] std::pair<std::vector<ObjectId>, std::vector<SketchId>> created_objects_and_sketches() const;
};

/// Number of `DocAction` variants.
inline constexpr std::size_t kDocActionCount = 55;

}  // namespace zuv::kernel
