// Document: the core of the one model object every command works on — its record stores, stable
// ids, node-tree primitives, attribute store and undo history. Each feature (components and
// sessions, grouping, tags, scenes, visibility, materials, guides, attributes, naming, annotations,
// solid operations, sketch edits, ingest) is a module of free functions over it in this folder.
//
// Copying a Document is the rollback copy of a transaction. Solids, sketches, textures and
// recorded actions are immutable shared values, the undo and redo stacks are persistent lists,
// the record stores, material palette, attribute store, bookkeeping sets and stable-id
// tables share their slots in chunks of 64 until written, and the scenes and open session frames
// are shared values in shared pages, so a copy costs about one
// pointer per 64 records and nothing per history entry, and a transaction then pays only for the
// chunks it writes. A copy keeps every key, version, free slot and the sid
// counter, so restoring it brings the document back exactly.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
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
#include "kernel/history/sketch_aliases.hpp"
#include "kernel/document/document_error.hpp"
#include "kernel/model/doc_records.hpp"
#include "kernel/model/doc_refs.hpp"
#include "kernel/document/part_counts.hpp"
#include "kernel/document/solid_boxes.hpp"
#include "kernel/base/ids.hpp"
#include "kernel/sketch/sketch.hpp"
#include "kernel/base/cow_list.hpp"
#include "kernel/base/cow_slotmap.hpp"
#include "kernel/base/cow_sorted.hpp"
#include "kernel/topo/topo.hpp"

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
  CowList<Scene> scenes;
  std::optional<SectionPlane> section_plane;
  ActionStack undo_stack;
  ActionStack redo_stack;
  CowList<SessionFrame> sessions;
  AxesFrame axes;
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
  /// Receives one (entity, sid) entry of the map being restored.
  using SidSink = std::function<void(const EntityRef&, Sid)>;
  /// `restore_sids` of the entries `entries` hands its sink, in that order, without a list of
  /// them: it is called more than once and hands the same entries each time.
  void restore_sids_from(const std::function<void(const SidSink&)>& entries, Sid next_sid);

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
  [[nodiscard]] std::optional<Aabb3> object_box(ObjectId id) const;

  // ---- Enumerations (ascending slot order) ----------------------------------------------

  /// Objects not deleted and placed in the world (hidden ones included).
  [[nodiscard]] std::vector<ObjectId> world_object_ids() const;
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
  [[nodiscard]] bool node_in_world(const NodeId& n) const;
  /// Current, not deleted, no parent group; an object must also be placed in the world.
  [[nodiscard]] bool node_is_top_level_world(const NodeId& n) const;
  /// Parent group of a current, not deleted node.
  [[nodiscard]] std::optional<GroupId> node_parent(const NodeId& n) const;
  /// The unknown-id refusal of the node's kind.
  [[nodiscard]] static DocErrorKind unknown_node(const NodeId& n);
  /// Writes the node's parent (an object becomes world-placed with that parent). Stale key stops.
  void set_node_parent(const NodeId& n, std::optional<GroupId> parent);
  /// Copy of a current, not deleted group's members.
  [[nodiscard]] std::optional<std::vector<NodeId>> group_members(GroupId g) const;
  /// World roots: objects, then groups, then instances, each in slot order.
  [[nodiscard]] std::vector<NodeId> top_level_nodes() const;
  /// Appends the node when it passes `node_in_world`, then (for a group) each member's subtree.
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

  // ---- Component definitions and the expansion budget (components.cpp) -------------------------

  /// The kept counts of the current state: brought up to date from the undo records pushed since
  /// they were taken (placements add their definition's count), recomputed whole otherwise.
  [[nodiscard]] const PartCounts& part_counts() const;

  // ---- What a save writes (kept for serialize/save.cpp) ----------------------------------------

  /// A count of the entries a save writes, with the object and material stores of the state it
  /// was taken on (they share their chunks with that state).
  struct KeptEntryCount {
    CowSlotMap<ObjectId, ObjectRecord> objects;
    MaterialStore materials;
    std::size_t entries = 0;
  };
  /// The kept count, of this state or an earlier one; none when none is kept.
  [[nodiscard]] const KeptEntryCount* kept_entry_count() const { return kept_entries_.get(); }
  /// Keeps `count`, or drops the kept one (null). A cache, not part of the document: copies
  /// share it, and it holds the records of its state until replaced or dropped.
  void keep_entry_count(std::shared_ptr<const KeptEntryCount> count) const { kept_entries_ = std::move(count); }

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
  /// The target's dictionaries become `dicts`; empty `dicts` drop the target from the store.
  void replace_attrs_of(const AttrTarget& t, AttrNamespaces dicts);

  // ---- Undo and redo ------------------------------------------------------------------------------

  /// Undoes the top record of the undo stack and moves it to the redo stack.
  [[nodiscard]] std::expected<DocChange, DocumentError> undo();
  /// Replays the top record of the redo stack and moves it to the undo stack.
  [[nodiscard]] std::expected<DocChange, DocumentError> redo();
  /// Records on the undo stack, and on the redo stack.
  [[nodiscard]] std::size_t undo_depth() const { return undo_stack.size(); }
  [[nodiscard]] std::size_t redo_depth() const { return redo_stack.size(); }
  /// Whether the undo stack holds a record.
  [[nodiscard]] bool can_undo() const { return !undo_stack.empty(); }
  /// The newest undo record; null when there is none.
  [[nodiscard]] const DocAction* undo_top() const { return undo_stack.top(); }
  /// Records ever pushed on the redo stack; the count only grows (clearing keeps it).
  [[nodiscard]] std::uint64_t redo_pushes() const { return redo_stack.pushes(); }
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

 private:
  // Stable ids of records in slot-map stores, indexed by slot, one table per kind (object,
  // sketch, group, component, instance, guide, material). Trivially copyable rows of four-byte
  // words, twelve bytes a row: the sid is kept as its two halves.
  static constexpr std::size_t kSlotKinds = static_cast<std::size_t>(EntityKind::Tag);
  struct SidSlot {
    std::uint32_t version = 0;  // 0: no sid
    std::uint32_t sid_low = 0;
    std::uint32_t sid_high = 0;

    SidSlot() = default;
    SidSlot(std::uint32_t v, Sid s)
        : version(v), sid_low(static_cast<std::uint32_t>(s)), sid_high(static_cast<std::uint32_t>(s >> 32)) {}
    Sid sid() const { return Sid{sid_high} << 32 | sid_low; }
  };
  // Reverse index row: the entity holding a sid by its slot alone, twelve bytes (the sid kept as
  // its two halves). Its kind is the one whose row in `sid_by_slot_` at that slot holds this sid
  // (a sid names one entity, so at most one does; the slot's version is in that row); a row that
  // no table holds is a tag's, whose path resolves through `tag_by_sid_`.
  struct SidRef {
    std::uint32_t sid_low = 0;
    std::uint32_t sid_high = 0;
    std::uint32_t index = 0;  // 0 for a tag

    SidRef() = default;
    SidRef(Sid s, std::uint32_t i)
        : sid_low(static_cast<std::uint32_t>(s)), sid_high(static_cast<std::uint32_t>(s >> 32)), index(i) {}
    Sid sid() const { return Sid{sid_high} << 32 | sid_low; }
  };
  static_assert(sizeof(SidRef) == 12);

  struct SidOfRef {
    Sid operator()(const SidRef& r) const { return r.sid(); }
  };
  // Shared between copies chunk by chunk, so the rollback copy costs little at any size.
  std::array<CowVector<SidSlot>, kSlotKinds> sid_by_slot_;
  CowMap<TagPath, Sid> sid_by_tag_;
  CowMap<Sid, TagPath> tag_by_sid_;
  CowSorted<SidRef, Sid, SidOfRef> by_sid_;  // ascending by sid
  Sid next_sid_ = 0;
  std::shared_ptr<const AttrStore> attrs_;  // null: no attributes; copied before the first write

  void assign_sid(const EntityRef& e, Sid sid);
  // The kind of a row of the sid index: the slot kind whose table holds the row's sid at its
  // slot, else `EntityKind::Tag`.
  EntityKind kind_of_row(const SidRef& r) const;
  // The entity of a row of the sid index that is not a tag.
  EntityRef ref_from_row(const SidRef& r, EntityKind kind) const;
  AttrStore& attrs_for_write();

  // The kept counts (see `part_counts`); copies share them until either side changes.
  mutable std::shared_ptr<const PartCounts> part_counts_;
  // The kept count of saved entries (see `keep_entry_count`).
  mutable std::shared_ptr<const KeptEntryCount> kept_entries_;
  // Boxes of the solids, measured on demand (see `object_box`); copies carry them along.
  mutable SolidBoxes solid_boxes_;
};

inline DocumentStores& DocumentEdit::of(Document& doc) { return doc; }

}  // namespace zuv::kernel
