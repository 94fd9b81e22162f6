// Document: the one model object every command works on — its record stores, stable ids, node
// tree, attributes, sketch gestures, region commit, and undo and redo.
//
// Copying a Document is the rollback copy of a transaction. Solids, sketches, textures and
// recorded actions are immutable shared values, the undo and redo stacks are persistent lists,
// and the record stores, material palette, attribute store, bookkeeping sets and stable-id
// tables share their slots in chunks of 64 until written, so a copy costs about one
// pointer per 64 records and nothing per history entry, and a transaction then pays only for the
// chunks it writes. A copy keeps every key, version, free slot and the sid
// counter, so restoring it brings the document back exactly.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/history/action_stack.hpp"
#include "kernel/model/attr.hpp"
#include "kernel/geom/axes.hpp"
#include "kernel/history/change.hpp"
#include "kernel/history/kernel_op.hpp"
#include "kernel/history/sketch_aliases.hpp"
#include "kernel/document/doc_error.hpp"
#include "kernel/model/doc_records.hpp"
#include "kernel/model/doc_refs.hpp"
#include "kernel/document/part_counts.hpp"
#include "kernel/document/solid_boxes.hpp"
#include "kernel/base/ids.hpp"
#include "kernel/sketch/sketch.hpp"
#include "kernel/base/cow_slotmap.hpp"
#include "kernel/base/cow_sorted.hpp"
#include "kernel/base/slotmap.hpp"
#include "kernel/topo/topo.hpp"
#include "kernel/geom/transform.hpp"

namespace zuv::kernel {

/// The one open drawing gesture: the sketch, its state when the gesture began (shared, never
/// written), and whether it was a fresh sketch without edges then.
struct PendingSketchGesture {
  SketchId sketch;
  std::shared_ptr<const Sketch> snapshot;
  bool fresh_and_empty = false;
};

/// Attribute dictionaries of one target: namespace → key → value.
using AttrNamespaces = std::map<std::string, std::map<std::string, AttrValue>>;
/// The document's attribute store: target → namespace → key → value. Copies share it in chunks of
/// targets, so a write copies the chunk of its target only.
using AttrStore = CowMap<AttrTarget, AttrNamespaces>;

/// A stable id.
using Sid = std::uint64_t;

/// The records a subtree copy created, each list in creation order.
struct CreatedNodes {
  std::vector<ObjectId> objects;
  std::vector<GroupId> groups;
  std::vector<InstanceId> instances;
};


/// The record stores of a document. `Document` holds them privately: readers see them through
/// `Document::stores()`, and only the document's own operations (and the loader, through
/// `DocumentEdit`) write them.
struct DocumentStores {
  /// Sketches are immutable shared values; write through `sketch_mut` / `set_sketch`.
  CowSlotMap<SketchId, std::shared_ptr<const Sketch>> sketches;
  CowSlotMap<ObjectId, ObjectRecord> objects;
  CowSlotMap<GroupId, GroupRecord> groups;
  CowSlotMap<ComponentId, ComponentDef> components;
  CowSlotMap<InstanceId, InstanceRecord> instances;
  MaterialStore materials;
  CowSlotMap<GuideId, GuideRecord> guides;
  CowSlotMap<AnnotationId, AnnotationRecord> annotations;
  /// Sketches no longer part of the model (deleted or used up by a region commit).
  CowSet<SketchId> consumed_sketches;
  /// Sketches that belong to a component definition.
  CowMap<SketchId, ComponentId> def_sketches;
  /// Sketches a drawing command created on a bare plane whose first gesture has not ended.
  CowSet<SketchId> fresh_sketches;
  std::optional<PendingSketchGesture> sketch_gesture;
  /// Spellings of one place in the history that undo and redo of region commits left behind
  /// (the outline comes back under new keys); the drawing records step over them exactly.
  SketchAliases sketch_aliases;
  /// Tag registry: path → hidden flag.
  CowMap<TagPath, bool> tags;
  CowSet<ObjectId> hidden_objects;
  CowSet<GroupId> hidden_groups;
  CowSet<InstanceId> hidden_instances;
  std::optional<CameraState> camera;
  std::vector<Scene> scenes;
  std::optional<SectionPlane> section_plane;
  ActionStack undo_stack;
  ActionStack redo_stack;
  std::vector<SessionFrame> sessions;
  AxesFrame axes;
  /// When set, undo and redo validate every visible object afterwards. Nothing sets it.
  bool torture_mode = false;
};

class Document;

/// Write access to a document's stores for the document layer's own helpers and the loader.
struct DocumentEdit {
  static DocumentStores& of(Document& doc);
};

class Document : private DocumentStores {
  friend struct DocumentEdit;

 public:
  /// An empty document: no records, no gesture, no camera or section plane, sid counter 0, empty
  /// stacks with push counters 0, no sessions, the default axes frame.
  Document() = default;
  Document(const Document&) = default;
  Document(Document&&) noexcept = default;
  Document& operator=(const Document&) = default;
  Document& operator=(Document&&) noexcept = default;

  /// The rollback copy (same as the copy constructor; named for call sites that want it visible).
  [[nodiscard]] Document clone() const { return *this; }
  /// The document as saving and export see it: itself when no editing session is open, otherwise
  /// a copy with every session exited, innermost first.
  [[nodiscard]] Document session_closed() const;

  /// The record stores, read-only: every write goes through the operations below, which keep
  /// the cross-store invariants (`validate`).
  [[nodiscard]] const DocumentStores& stores() const { return *this; }

  // ---- Inserting records (each takes the next sid, except annotations) -----------------

  ObjectId insert_object_record(ObjectRecord record);
  /// A new record with the object, an empty kernel history, the placement, no name, no tags.
  ObjectId insert_object_record(Object object, Placement placement = WorldPlacement{});
  SketchId insert_sketch_record(Sketch sketch);
  SketchId insert_sketch_record(std::shared_ptr<const Sketch> sketch);
  GroupId insert_group_record(GroupRecord record);
  ComponentId insert_component_record(ComponentDef record);
  InstanceId insert_instance_record(InstanceRecord record);
  MaterialId insert_material_record(Material record);
  GuideId insert_guide_record(GuideRecord record);
  /// A new sketch on a bare plane, fresh until its first gesture ends.
  SketchId insert_fresh_sketch(const Plane& plane);
  /// Annotations carry no sid.
  AnnotationId insert_annotation_record(AnnotationRecord record);
  /// Gives the path a sid when it has none, then sets its registry entry to `hidden`.
  void register_tag(const TagPath& path, bool hidden);

  // ---- Stable ids ------------------------------------------------------------------------

  /// The sid the next registered entity (or scene) receives.
  [[nodiscard]] Sid next_sid() const { return next_sid_; }
  /// Takes the next sid for an entity outside the sid map (a new scene).
  Sid take_sid() { return next_sid_++; }
  /// The sid of an entity; none when it has none.
  [[nodiscard]] std::optional<Sid> sid_of(const EntityRef& e) const;
  /// The entity holding a sid, through the document's index (no scan).
  [[nodiscard]] std::optional<EntityRef> entity_of_sid(Sid sid) const;
  /// Every (sid, entity), ascending by sid.
  [[nodiscard]] std::vector<std::pair<Sid, EntityRef>> sids() const;
  /// Every (entity, sid) in `EntityRef` order (the order of the sid map).
  [[nodiscard]] std::vector<std::pair<EntityRef, Sid>> sid_entries() const;
  [[nodiscard]] std::size_t sid_count() const { return by_sid_.size(); }
  /// Live nodes (members of definitions count), as (sid, node), ascending by sid.
  [[nodiscard]] std::vector<std::pair<Sid, NodeId>> live_nodes_by_sid() const;
  /// Registered tags as (sid, path), ascending by sid.
  [[nodiscard]] std::vector<std::pair<Sid, TagPath>> live_tags_by_sid() const;
  /// The live node holding `sid`, if any (members of definitions count).
  [[nodiscard]] std::optional<NodeId> live_node_of_sid(Sid sid) const;
  /// Removes an entity's sid from the map (a deleted tag); no effect when it has none.
  void remove_sid(const EntityRef& e);
  /// Gives `e` the sid `sid` (replacing its own); used to carry a tag's sid to a new path.
  void set_sid(const EntityRef& e, Sid sid);
  /// Loading: replaces the whole sid map and the counter at once. Duplicate entities or sids are
  /// the caller's to refuse beforehand; the last entry wins.
  void restore_sids(const std::vector<std::pair<EntityRef, Sid>>& entries, Sid next_sid);

  // ---- Record access ------------------------------------------------------------------

  /// The sketch, when the key resolves (consumed sketches included).
  [[nodiscard]] const Sketch* sketch(SketchId id) const;
  /// The sketch when the key resolves and the sketch is not consumed (deleted or used up).
  [[nodiscard]] const Sketch* live_sketch(SketchId id) const;
  /// The sketch for writing: none when the key is stale or the sketch is consumed. A sketch
  /// shared with a copy or an undo record is copied first (copy on write). The pointer is good
  /// until the document is next copied or changed: take it again after a copy, or the write
  /// would reach the copy too.
  [[nodiscard]] Sketch* sketch_mut(SketchId id);
  /// Replaces a sketch's content (the key must resolve).
  void set_sketch(SketchId id, std::shared_ptr<const Sketch> sketch);
  /// The solid of an object record, when the key resolves.
  [[nodiscard]] const Object* object(ObjectId id) const;
  /// The solid for writing (copy on write); none when the key is stale. Same lifetime rule as
  /// `sketch_mut`.
  [[nodiscard]] Object* object_mut(ObjectId id);
  /// Replaces an object's solid (the key must resolve).
  void set_object(ObjectId id, std::shared_ptr<const Object> object);
  /// A shared handle on an object's solid (for snapshots); none when stale.
  [[nodiscard]] std::shared_ptr<const Object> object_ptr(ObjectId id) const;
  [[nodiscard]] std::shared_ptr<const Sketch> sketch_ptr(SketchId id) const;
  /// The box of an object's solid in its own coordinates, kept until the solid changes; none
  /// when the key is stale or the solid has no vertices. Not for use from several threads.
  [[nodiscard]] std::optional<SolidBox> object_box(ObjectId id) const;

  // ---- Enumerations (ascending slot order) ----------------------------------------------

  /// Objects not deleted and placed in the world (hidden ones included).
  [[nodiscard]] std::vector<ObjectId> visible_object_ids() const;
  /// Groups not deleted and without owner.
  [[nodiscard]] std::vector<GroupId> group_ids() const;
  /// Instances not deleted and without owner.
  [[nodiscard]] std::vector<InstanceId> instance_ids() const;
  [[nodiscard]] std::vector<ComponentId> component_ids() const;
  [[nodiscard]] std::vector<GuideId> guide_ids() const;
  [[nodiscard]] std::vector<MaterialId> material_ids() const;
  /// Sketches neither consumed nor owned by a definition.
  [[nodiscard]] std::vector<SketchId> sketch_ids() const;

  // ---- Node tree --------------------------------------------------------------------------

  /// Record current and not deleted (members of definitions count).
  [[nodiscard]] bool node_live(const NodeId& n) const;
  /// `node_live` and a world node (object with world placement, group or instance without owner).
  [[nodiscard]] bool node_is_live(const NodeId& n) const;
  /// Current, not deleted, no parent group; an object must also be placed in the world.
  [[nodiscard]] bool node_is_top_level_world(const NodeId& n) const;
  /// Parent group of a current, not deleted node.
  [[nodiscard]] std::optional<GroupId> node_parent(const NodeId& n) const;
  /// The unknown-id refusal of the node's kind.
  [[nodiscard]] static DocErrorKind unknown_node(const NodeId& n);
  /// The checks grouping and making a component share, in this order: the session scope, no
  /// members (refused `empty`), a member listed twice, a member that is not a live world node,
  /// members under different parents. Gives the members' common parent.
  [[nodiscard]] std::expected<std::optional<GroupId>, DocumentError> sibling_selection(
      const std::vector<NodeId>& members, DocErrorKind empty) const;
  /// Writes the node's parent (an object becomes world-placed with that parent). Stale key stops.
  void set_node_parent(const NodeId& n, std::optional<GroupId> parent);
  /// Copy of a current, not deleted group's members.
  [[nodiscard]] std::optional<std::vector<NodeId>> group_members(GroupId g) const;
  /// World roots: objects, then groups, then instances, each in slot order.
  [[nodiscard]] std::vector<NodeId> top_level_nodes() const;
  /// Appends the node when it passes `node_is_live`, then (for a group) each member's subtree.
  void collect_subtree(const NodeId& n, std::vector<NodeId>& out) const;
  [[nodiscard]] std::vector<ObjectId> leaf_objects_under(const NodeId& n) const;
  [[nodiscard]] std::vector<InstanceId> leaf_instances_under(const NodeId& n) const;
  void collect_groups(const NodeId& n, std::vector<GroupId>& out) const;
  /// Members among `replaced` are removed; `node` takes the first one's place. Stale group stops.
  void splice_in_parent(GroupId group, const std::vector<NodeId>& replaced, const NodeId& node);
  /// The node's entry is replaced in place by `replacement` (empty removes it). Stale group stops.
  void splice_out_parent(GroupId group, const NodeId& node, const std::vector<NodeId>& replacement);
  /// Name and tags of a live node; `UnknownObject` / `UnknownGroup` / `UnknownInstance` otherwise.
  [[nodiscard]] std::expected<action::NodeMeta, DocumentError> node_meta(const NodeId& n) const;
  /// Overwrites name and tags (no check, no undo entry; a stale key does nothing).
  void apply_node_meta(const NodeId& n, const action::NodeMeta& meta);
  void apply_node_tags(const NodeId& n, const std::vector<TagPath>& tags);

  // ---- Grouping, deleting and copying nodes ---------------------------------------------------
  // Each edit checks everything first and changes nothing when it refuses; a recording edit
  // pushes exactly one action and clears the redo stack.

  /// Groups sibling world nodes into a new group that stands where the earliest of them stood in
  /// the parent's member list. Refusals, first failing check wins: `ExplodeSessionScope` (a
  /// component session anywhere on the stack, or a member outside an innermost group session),
  /// `EmptyGroup`, `DuplicateMember`, `UnknownObject` / `UnknownGroup` / `UnknownInstance`,
  /// `MixedParents`. Records `GroupedNodes`.
  [[nodiscard]] std::expected<GroupId, DocumentError> group_nodes(const std::vector<NodeId>& members);
  /// Dissolves a world group: its members take its place in the parent's list, the group is
  /// flagged deleted and keeps its member list. `UnknownGroup`, `ExplodeSessionScope` (an
  /// innermost group session only). Records `ExplodedGroup`.
  [[nodiscard]] std::expected<DocChange, DocumentError> explode_group(GroupId group);
  /// Flags a live world node and its live subtree deleted and takes it out of its parent's list.
  /// `UnknownObject` / `UnknownGroup` / `UnknownInstance`; no session check. Records `DeletedNode`.
  [[nodiscard]] std::expected<DocChange, DocumentError> delete_node(const NodeId& node);
  /// Copies a node's subtree under `parent` through `t`: names, tags and attributes kept, new
  /// keys and sids, kernel histories and user-hidden state not carried over. The copies are
  /// appended to `created` in creation order. Records nothing (the caller records the copy); a
  /// refused object transform returns `Transform` and leaves the records made before it for the
  /// caller's transaction to roll back. The source must be live.
  [[nodiscard]] std::expected<NodeId, DocumentError> clone_subtree(const NodeId& node, std::optional<GroupId> parent,
                                                                   const Transform& t, CreatedNodes& created);
  /// Whether a node's copy takes over the source's user-hidden state.
  enum class HiddenState : std::uint8_t { Dropped, Kept };
  /// Inserts a copy of a live instance record: the source's name, tags and definition, at `pose`
  /// under `parent` inside `owner` (none: the world), the source's attribute dictionaries copied
  /// and its user-hidden state carried when `hidden` is `Kept`. Records nothing.
  InstanceId copy_instance_record(InstanceId source, const Transform& pose, std::optional<GroupId> parent,
                                  std::optional<ComponentId> owner, HiddenState hidden);
  // ---- Moving and copying selections (doc_transform.cpp) ----------------------------------------


  // ---- Editing sessions and their scope gates ---------------------------------------------------
  // While a session is open every edit asks the gate of what it touches before it changes
  // anything (`explode_scope_node` for nodes, `explode_scope_object` for solids,
  // `explode_scope_sketch` for sketches, `refuse_during_component_session` for edits that
  // restructure the tree); each passes when no session is open and refuses `ExplodeSessionScope`.

  /// Opens a group session on a top-level world group: its members surface to the top level and
  /// the group is flagged deleted. `ExplodeSessionScope`, `UnknownGroup`,
  /// `ExplodeSessionNestedGroup`. Records `OpenedGroupSession`, then pushes the frame.
  [[nodiscard]] std::expected<DocChange, DocumentError> enter_group(GroupId group);
  /// Closes the innermost session and records its action. `ExplodeSessionNotOpen`.
  [[nodiscard]] std::expected<DocChange, DocumentError> exit_session();
  /// Closes the innermost frame, which must be a group frame (else the program stops); returns
  /// the change and the `ClosedGroupSession` action for the caller to record.
  std::pair<DocChange, DocAction> exit_group_session();
  /// The scope list of the innermost frame when it is a group frame: its members followed by
  /// the nodes surfaced since it opened, each once.
  [[nodiscard]] std::optional<std::vector<NodeId>> group_session_scope() const;
  /// Whether `node`, or a group above it, is in `scope`.
  [[nodiscard]] bool node_in_group_scope(const std::vector<NodeId>& scope, const NodeId& node) const;
  /// Nodes created by the undo records from `depth` up, and the members of groups exploded
  /// there, each once in first-seen order. A depth beyond the stack stops the program.
  [[nodiscard]] std::vector<NodeId> nodes_surfaced_since(std::size_t depth) const;
  [[nodiscard]] std::expected<void, DocumentError> explode_scope_node(const NodeId& node) const;
  [[nodiscard]] std::expected<void, DocumentError> explode_scope_object(ObjectId object) const;
  [[nodiscard]] std::expected<void, DocumentError> explode_scope_sketch(SketchId sketch) const;
  /// Refuses while any component frame is on the stack, even below a group frame.
  [[nodiscard]] std::expected<void, DocumentError> refuse_during_component_session() const;
  /// Whether the innermost frame is a group frame.
  [[nodiscard]] bool in_group_session() const;
  // ---- Component definitions and the expansion budget (components.cpp) -------------------------
  // Counts saturate at 1,000,001 and depths at 65 (too deep or cyclic); stale or deleted
  // definitions count as absent (no children, count 0, depth 1).

  /// The definition of every live instance in `def`'s member tree, in walk order, one entry per
  /// instance; empty for a definition that is not live.
  [[nodiscard]] std::vector<ComponentId> def_child_defs(ComponentId def) const;
  /// 1 without children, else 1 + the deepest child, capped at 65.
  [[nodiscard]] std::uint32_t def_depth(ComponentId def) const;
  /// The objects one placement of `def` renders, filling the shared memo.
  [[nodiscard]] std::uint64_t def_placement_count_memo(ComponentId def, DefCountMemo& memo) const;
  /// 0 when no live definition places `def`, else 1 + the highest placing definition, capped at 65.
  [[nodiscard]] std::uint32_t def_height(ComponentId def) const;
  /// The parts live world instances render, capped at 1,000,001 (from the kept counts).
  [[nodiscard]] std::uint64_t expanded_total() const;
  /// The product of the fold factors of the component frames (1 without any).
  [[nodiscard]] std::uint64_t session_fold_multiplier() const;
  /// Over the component frames: the definition's count times its fold factor, capped.
  [[nodiscard]] std::uint64_t expanded_on_loan() const;
  /// `ComponentExpansionExceeded` when `copies` copies of the nodes' instances would pass the budget.
  [[nodiscard]] std::expected<void, DocumentError> refuse_expansion_growth(const std::vector<NodeId>& nodes,
                                                                           std::uint64_t copies) const;
  /// The definitions of the component frames, outermost first.
  [[nodiscard]] std::vector<ComponentId> defs_on_loan() const;
  /// Every live instance whose definition is exactly `def`, whatever its owner, in slot order.
  [[nodiscard]] std::vector<InstanceId> instances_of(ComponentId def) const;
  /// Writes the deleted flag of every node of `def`'s member tree (groups descended, nested
  /// definitions not entered); the definition's own flag is untouched. A stale key stops.
  void set_def_subtree_hidden(ComponentId def, bool flag);
  /// Names of the live definitions that have one, in slot order.
  [[nodiscard]] std::vector<std::string> live_component_names() const;
  /// "Component n" with the smallest n >= 1 no live definition bears.
  [[nodiscard]] std::string default_component_name() const;
  /// "name Copy", or "name Copy n" with the smallest free n >= 2.
  [[nodiscard]] std::string copy_component_name(const std::string& name) const;
  /// The kept counts of the current state: brought up to date from the undo records pushed since
  /// they were taken (placements add their definition's count), recomputed whole otherwise.
  [[nodiscard]] const PartCounts& part_counts() const;
  /// The check a transaction makes before it commits, so that every document the tool holds
  /// saves and opens again: no live definition reaches itself (`ComponentCycle`), none nests
  /// deeper than 64 (`ComponentDepthExceeded`), none renders more than 1,000,000 parts and the
  /// world renders at most 1,000,000 parts through instances (`ComponentExpansionExceeded`).
  /// With a component session open the document is judged as saving sees it, every session closed.
  [[nodiscard]] std::expected<void, DocumentError> check_component_limits() const;

  // ---- Making, placing, uniquing and exploding components (component_edits.cpp) ----------------

  /// A selection of sibling world nodes becomes a new definition placed once, at the identity,
  /// where the earliest member stood. Records `MadeComponent`.
  [[nodiscard]] std::expected<std::pair<std::pair<ComponentId, InstanceId>, DocChange>, DocumentError> make_component(
      const std::vector<NodeId>& members);
  /// A new world instance of `def` at `pose`. Records `PlacedInstance`.
  [[nodiscard]] std::expected<std::pair<InstanceId, DocChange>, DocumentError> place_instance(ComponentId def,
                                                                                              const Transform& pose);
  /// The instance gets a private deep copy of its definition. Records `MadeUnique`.
  [[nodiscard]] std::expected<std::pair<ComponentId, DocChange>, DocumentError> make_unique(InstanceId instance);
  /// The instance is replaced by world copies of its definition's contents through its pose.
  /// Records `ExplodedInstance`; the change lists the created objects first, in creation order.
  [[nodiscard]] std::expected<DocChange, DocumentError> explode_instance(InstanceId instance);
  GroupId unique_copy_group(GroupId group, ComponentId owner, std::optional<GroupId> parent);
  [[nodiscard]] std::expected<GroupId, DocumentError> explode_copy_group(GroupId group, const Transform& t,
                                                                         std::optional<GroupId> parent,
                                                                         CreatedNodes& created);

  // ---- Component editing sessions (component_session.cpp) --------------------------------------

  /// Opens a world instance's definition for editing in world coordinates. `ExplodeSessionScope`,
  /// `UnknownInstance`, `ExplodeSessionOpen`, `ExplodeSessionPoseUnsupported`,
  /// `ExplodeSessionGroupedInstance`. Records `OpenedExplodeSession`, then pushes the frame.
  [[nodiscard]] std::expected<DocChange, DocumentError> open_explode_session(InstanceId instance);
  /// Moves the listed parts into the world by the pose and builds the session (no record).
  ExplodeSession bake_explode_session(InstanceId instance, ComponentId def, const Transform& pose,
                                      const std::vector<ObjectId>& objs, const std::vector<SketchId>& sks,
                                      const std::vector<InstanceId>& placements, const std::vector<GroupId>& grps,
                                      const std::vector<InstanceId>& nested);
  /// Closes the innermost frame, which must be a component frame (else the program stops), folding
  /// the parts back into the definition; returns the change and the `ClosedExplodeSession` record.
  std::pair<DocChange, DocAction> exit_explode_session();
  /// The innermost component session's object and sketch scope; none under a group frame or none.
  [[nodiscard]] std::optional<std::pair<std::set<ObjectId>, std::set<SketchId>>> explode_session_scope() const;
  /// The live objects of that scope, ascending.
  [[nodiscard]] std::optional<std::vector<ObjectId>> explode_session_objects() const;

  // ---- Component placements (used to widen changes) ----------------------------------------

  /// Whether definition `a` places `b` through its subtree's instances (directly or nested).
  [[nodiscard]] bool def_reaches(ComponentId a, ComponentId b) const;
  /// World instances (not inside a definition) placing `def` directly or through nesting, in
  /// slot order; empty when `def` is stale or deleted.
  [[nodiscard]] std::vector<InstanceId> placing_instances(ComponentId def) const;
  /// Every object one placement of `def` renders, with its transform relative to that
  /// placement, depth first in member order; nesting deeper than 64 levels renders nothing.
  [[nodiscard]] std::vector<std::pair<ObjectId, Transform>> expanded_def_placements(ComponentId def) const;

  // ---- Changes -------------------------------------------------------------------------------

  [[nodiscard]] DocChange node_change(const NodeId& n) const;
  [[nodiscard]] DocChange component_change(ComponentId c) const;
  [[nodiscard]] OwnerPair def_owner_change(ObjectId o) const;
  [[nodiscard]] OwnerPair def_sketch_owner_change(SketchId s) const;

  // ---- Attributes ------------------------------------------------------------------------------

  [[nodiscard]] const AttrStore& attrs() const;
  /// The dictionaries of one target; none when it has none.
  [[nodiscard]] const AttrNamespaces* attrs_of(const AttrTarget& t) const;
  /// Writes the value, creating maps as needed; returns the value it replaced. No checks, no undo.
  std::optional<AttrValue> apply_attr_set(const AttrTarget& t, const std::string& ns, const std::string& key,
                                          AttrValue value);
  /// Removes one key, or the whole namespace without a key; drops maps left empty.
  std::vector<std::pair<std::string, AttrValue>> apply_attr_remove(const AttrTarget& t, const std::string& ns,
                                                                   const std::optional<std::string>& key);
  /// Puts pairs back, creating maps as needed and overwriting equal keys.
  void apply_attr_restore(const AttrTarget& t, const std::string& ns,
                          const std::vector<std::pair<std::string, AttrValue>>& pairs);
  /// The destination's dictionaries become a copy of the source's, when the source has any.
  void copy_attrs(const EntityRef& from, const EntityRef& to);
  /// Moves a target's dictionaries to another target (a tag rename).
  void move_attrs(const AttrTarget& from, const AttrTarget& to);
  /// Loading: replaces the whole store.
  void restore_attrs(AttrStore store);

  // ---- Undo and redo ------------------------------------------------------------------------------

  /// Undoes the top record of the undo stack and moves it to the redo stack.
  [[nodiscard]] std::expected<DocChange, DocumentError> undo();
  /// Replays the top record of the redo stack and moves it to the undo stack.
  [[nodiscard]] std::expected<DocChange, DocumentError> redo();
  /// The recording rule: push on the undo stack, then clear the redo stack.
  void record(DocAction action);
  void record(ActionPtr action);
  /// Folds the undo records pushed above `depth` into one compound record (a transaction's) and
  /// clears the redo stack; nothing when none was pushed.
  void fold_undo_above(std::size_t depth, CompoundMeta meta);

  /// The cross-store invariants, checked by tests after every edit: the stable-id index agrees
  /// with itself and stays below the next sid; every group and definition lists each member once
  /// and each live member names it back; group parent chains end; no definition places itself;
  /// instances, owners and definition sketches resolve. The first broken one, described.
  [[nodiscard]] std::expected<void, std::string> validate() const;

  /// When torture mode is set, stops the program if a visible object fails validation.
  void debug_validate() const;

 private:
  // Stable ids of records in slot-map stores, indexed by slot, one table per kind (object,
  // sketch, group, component, instance, guide, material). Trivially copyable rows.
  static constexpr std::size_t kSlotKinds = static_cast<std::size_t>(EntityKind::Tag);
  struct SidSlot {
    std::uint32_t version = 0;  // 0: no sid
    Sid sid = 0;
  };
  // Reverse index row: the entity holding a sid, compact (kind, slot, version); tags resolve
  // their path through `tag_by_sid_`.
  struct SidRef {
    Sid sid = 0;
    EntityKind kind = EntityKind::Object;
    std::uint32_t index = 0;
    std::uint32_t version = 0;
  };

  struct SidOfRef {
    Sid operator()(const SidRef& r) const { return r.sid; }
  };
  // Shared between copies chunk by chunk, so the rollback copy costs little at any size.
  std::array<CowVector<SidSlot>, kSlotKinds> sid_by_slot_;
  CowMap<TagPath, Sid> sid_by_tag_;
  CowMap<Sid, TagPath> tag_by_sid_;
  CowSorted<SidRef, Sid, SidOfRef> by_sid_;  // ascending by sid
  Sid next_sid_ = 0;
  std::shared_ptr<const AttrStore> attrs_;  // null: no attributes; copied before the first write

  void assign_sid(const EntityRef& e, Sid sid);
  AttrStore& attrs_for_write();
  std::expected<DocChange, DocumentError> undo_record(const ActionPtr& rec, ActionPtr& push_back);
  std::expected<DocChange, DocumentError> redo_record(const ActionPtr& rec, ActionPtr& push_back);
  // Steps the object's own history back (undo) or forward (redo) for a kernel-operation record.
  std::expected<void, DocumentError> step_object_history(ObjectId o, bool forward);
  // Undo and redo arms of the tree and group-session records; none when `a` is of another kind.
  std::optional<DocChange> undo_tree_record(const DocAction& a);
  std::optional<DocChange> redo_tree_record(const DocAction& a);
  // Undo and redo arms of the transform and copy records; none when `a` is of another kind.
  std::optional<DocChange> undo_transform_record(const DocAction& a);
  std::optional<DocChange> redo_transform_record(const DocAction& a);
  // Undo (`forward` false) and redo arms of the model transform records: objects moved by one
  // transform, the model rescaled, the axes moved. None when `a` is of another kind.
  std::optional<DocChange> step_model_transform_record(const DocAction& a, bool forward);
  void restore_reanchors(const std::vector<AnnotationReanchor>& records, bool after);
  // Two objects combined into one (`applied`) or its undo: deleted flags and anchors.
  DocChange set_combined_objects(const action::CombinedObjects& x, bool applied);
  // The push-through edit (`applied`) or its undo: flags, member lists and anchors.
  DocChange set_pushed_through(const action::PushedThroughObject& x, bool applied);
  // Undo (`forward` false) and redo arms of the material, tag, guide and annotation records;
  // none when `a` is of another kind. `push_back` may be replaced by the record to move over.
  std::optional<std::expected<DocChange, DocumentError>> step_style_record(const DocAction& a, bool forward,
                                                                           ActionPtr& push_back);

  void set_node_deleted(const NodeId& n, bool deleted);
  // Undo and redo arms of the component and component-session records; none for other kinds.
  std::optional<DocChange> undo_component_record(const DocAction& a);
  std::optional<DocChange> redo_component_record(const DocAction& a);
  std::optional<DocChange> undo_session_record(const DocAction& a);
  std::optional<DocChange> redo_session_record(const DocAction& a);
  // Undo and redo of a text placement (place_text_undo.cpp). Each pushes the rebuilt entry on the
  // other stack itself; a refused undo puts the entry back on the undo stack and changes nothing.
  std::expected<DocChange, DocumentError> undo_place_text_compound(const ActionPtr& rec);
  DocChange redo_place_text_compound(const ActionPtr& rec);
  // The budget check of leaving the innermost component session.
  std::expected<void, DocumentError> refuse_session_exit_growth() const;

  // The kept counts (see `part_counts`); copies share them until either side changes.
  mutable std::shared_ptr<const PartCounts> part_counts_;
  // Boxes of the solids, measured on demand (see `object_box`); copies carry them along.
  mutable SolidBoxes solid_boxes_;
};

inline DocumentStores& DocumentEdit::of(Document& doc) { return doc; }

}  // namespace zuv::kernel
