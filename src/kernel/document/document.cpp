// Document records, stable ids, record access and enumerations.
#include "kernel/document/document.hpp"
#include "kernel/history/actions.hpp"

#include <algorithm>

namespace zuv::kernel {

// ---- Stable ids ---------------------------------------------------------------------------------

namespace {

// Slot and version of a slot-map reference (every kind but tags).
std::pair<std::uint32_t, std::uint32_t> slot_of(const EntityRef& e) {
  // A tag has no index member, so it yields {0, 0}. Version 0 also marks an empty row in the sid
  // tables, so that pair can never pass for a real slot.
  return std::visit(
      [](const auto& k) -> std::pair<std::uint32_t, std::uint32_t> {
        if constexpr (requires { k.index; })
          return {k.index, k.version};
        else
          return {0, 0};
      },
      e);
}

// Tags must be sorted out by the caller first, since they are keyed by path and have no slot to
// build a reference from.
EntityRef ref_from(EntityKind kind, std::uint32_t index, std::uint32_t version) {
  switch (kind) {
    case EntityKind::Object: return ObjectId{index, version};
    case EntityKind::Sketch: return SketchId{index, version};
    case EntityKind::Group: return GroupId{index, version};
    case EntityKind::Component: return ComponentId{index, version};
    case EntityKind::Instance: return InstanceId{index, version};
    case EntityKind::Guide: return GuideId{index, version};
    case EntityKind::Material: return MaterialId{index, version};
    case EntityKind::Tag: break;
  }
  ZUV_INVARIANT(false, "a tag has no slot-map key");
  return ObjectId{};
}

// Depends on the enumerators of EntityKind having the same order as the alternatives of EntityRef.
// Changing one without the other would mix up the tables.
EntityKind kind_of(const EntityRef& e) { return static_cast<EntityKind>(e.index()); }

// The same number indexes sid_by_slot_ and is cast back in kind_of_row, so the slot kinds must
// fill 0 to kSlotKinds - 1, with Tag outside that range.
std::size_t slot_table(EntityKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

// Keeps the forward tables and by_sid_ in step, one sid per entity and one entity per sid. If A
// holds 5 and B holds 7, assigning 5 to B drops 7, takes 5 from A and leaves A without a sid.
void Document::assign_sid(const EntityRef& e, Sid sid) {
  remove_sid(e);
  // A sid names one entity: a previous holder loses it.
  if (auto holder = entity_of_sid(sid)) remove_sid(*holder);
  const EntityKind kind = kind_of(e);
  SidRef row(sid, 0);
  if (kind == EntityKind::Tag) {
    const auto& path = std::get<TagPath>(e);
    sid_by_tag_[path] = sid;
    tag_by_sid_[sid] = path;
  } else {
    auto [index, version] = slot_of(e);
    auto& table = sid_by_slot_[slot_table(kind)];
    // Grows just far enough: slot 4 needs 5 rows. Rows skipped on the way are empty ones with
    // version 0.
    if (table.size() <= index) table.resize(static_cast<std::size_t>(index) + 1);
    table.set(index, SidSlot{version, sid});
    // The reverse row stores the slot index but not the kind, which kind_of_row finds again from
    // the tables. For a tag the index stays 0.
    row.index = index;
  }
  by_sid_.insert(row);
}

EntityKind Document::kind_of_row(const SidRef& r) const {
  // Looks at the same slot in each table for a row holding this sid. For sid 9 at index 3, an
  // object row 3 with sid 4 is passed over and a sketch row 3 with sid 9 gives Sketch. As a sid
  // has one holder, at most one table can match, and no match means a tag.
  const Sid sid = r.sid();
  for (std::size_t t = 0; t < kSlotKinds; ++t) {
    const auto& table = sid_by_slot_[t];
    if (r.index < table.size() && table[r.index].version != 0 && table[r.index].sid() == sid)
      return static_cast<EntityKind>(t);
  }
  return EntityKind::Tag;
}

EntityRef Document::ref_from_row(const SidRef& r, EntityKind kind) const {
  // The version comes from the table, as the row has none. The kind must be the one kind_of_row
  // gave, and not Tag.
  return ref_from(kind, r.index, sid_by_slot_[slot_table(kind)][r.index].version);
}

std::optional<Sid> Document::sid_of(const EntityRef& e) const {
  if (const auto* t = std::get_if<TagPath>(&e)) {
    auto it = sid_by_tag_.find(*t);
    if (it == sid_by_tag_.end()) return std::nullopt;
    return it->second;
  }
  auto [index, version] = slot_of(e);
  const auto& table = sid_by_slot_[slot_table(kind_of(e))];
  // A different version means the slot now belongs to another record, so an outdated id gets
  // nothing instead of the newcomer's sid.
  if (index >= table.size() || table[index].version == 0 || table[index].version != version) return std::nullopt;
  return table[index].sid();
}

std::optional<EntityRef> Document::entity_of_sid(Sid sid) const {
  auto pos = by_sid_.find(sid);
  if (pos == by_sid_.end()) return std::nullopt;
  const EntityKind kind = kind_of_row(*pos);
  if (kind == EntityKind::Tag) return EntityRef{tag_by_sid_.at(sid)};
  return ref_from_row(*pos, kind);
}

std::vector<std::pair<Sid, EntityRef>> Document::sids() const {
  std::vector<std::pair<Sid, EntityRef>> out;
  out.reserve(by_sid_.size());
  // Walks the reverse index, so the pairs come in its order; sid_entries walks the forward tables
  // instead and groups by kind, then slot, with tags last.
  for (const SidRef& r : by_sid_) {
    const EntityKind kind = kind_of_row(r);
    out.emplace_back(r.sid(), kind == EntityKind::Tag ? EntityRef{tag_by_sid_.at(r.sid())} : ref_from_row(r, kind));
  }
  return out;
}

std::vector<std::pair<EntityRef, Sid>> Document::sid_entries() const {
  std::vector<std::pair<EntityRef, Sid>> out;
  out.reserve(by_sid_.size());
  for (std::size_t t = 0; t < kSlotKinds; ++t) {
    const auto kind = static_cast<EntityKind>(t);
    const auto& table = sid_by_slot_[t];
    for (std::uint32_t i = 0; i < table.size(); ++i)
      if (table[i].version != 0) out.emplace_back(ref_from(kind, i, table[i].version), table[i].sid());
  }
  for (const auto& [path, sid] : sid_by_tag_) out.emplace_back(path, sid);
  return out;
}

std::optional<NodeId> Document::live_node_of_sid(Sid sid) const {
  // The result is empty for an unknown sid, for an entity that is not a node, and for a node that
  // is not live.
  auto e = entity_of_sid(sid);
  if (!e) return std::nullopt;
  auto n = node_of(*e);
  if (!n || !node_live(*n)) return std::nullopt;
  return n;
}

std::vector<std::pair<Sid, TagPath>> Document::live_tags_by_sid() const {
  std::vector<std::pair<Sid, TagPath>> out;
  // A path can keep its sid after leaving tags, as when an import is undone, so such paths are
  // filtered out here.
  for (const auto& [sid, path] : tag_by_sid_)
    if (tags.contains(path)) out.emplace_back(sid, path);
  return out;
}

void Document::remove_sid(const EntityRef& e) {
  // Going through sid_of also guards against an outdated reference: its version does not match, so
  // the row of the slot's current record is left alone.
  auto sid = sid_of(e);
  if (!sid) return;
  if (const auto* t = std::get_if<TagPath>(&e)) {
    sid_by_tag_.erase(*t);
    tag_by_sid_.erase(*sid);
  } else {
    auto [index, version] = slot_of(e);
    (void)version;
    // The row is emptied, not removed, because the position in the table is the slot index.
    sid_by_slot_[slot_table(kind_of(e))].set(index, SidSlot{});
  }
  by_sid_.erase(*sid);
}

void Document::set_sid(const EntityRef& e, Sid sid) {
  assign_sid(e, sid);
  // Keeps the counter above every sid set this way. With the counter at 10, setting 12 moves it to
  // 13, while setting 4 leaves it at 10.
  if (sid >= next_sid_) next_sid_ = sid + 1;
}

void Document::restore_sids(const std::vector<std::pair<EntityRef, Sid>>& entries, Sid next_sid) {
  restore_sids_from(
      [&entries](const SidSink& put) {
        for (const auto& [e, sid] : entries) put(e, sid);
      },
      next_sid);
}

// The entries callback runs twice for the fast path and a third time if that gives up, so it must
// deliver the same sequence on each call. The next sid is taken as given and not compared with the
// entries.
void Document::restore_sids_from(const std::function<void(const SidSink&)>& entries, Sid next_sid) {
  auto clear = [this] {
    for (auto& t : sid_by_slot_) t.clear();
    sid_by_tag_.clear();
    tag_by_sid_.clear();
    by_sid_.clear();
  };
  // When no entity and no sid comes twice (a loaded file's), each table row is written in place
  // and the reverse rows are appended as they come when their sids ascend (a file's usually do),
  // else sorted once: false, the tables part written, on the first repeat.
  auto index_distinct = [&] {
    // The first pass only measures: how many rows each table needs, and whether the sids strictly
    // ascend. A sequence 3, 5, 5 does not count as ascending.
    std::array<std::size_t, kSlotKinds> rows{};
    std::size_t count = 0;
    bool ascending = true;
    Sid last = 0;
    entries([&](const EntityRef& e, Sid sid) {
      if (count++ > 0 && !(last < sid)) ascending = false;
      last = sid;
      if (kind_of(e) != EntityKind::Tag) {
        std::size_t& n = rows[slot_table(kind_of(e))];
        n = std::max(n, static_cast<std::size_t>(slot_of(e).first) + 1);
      }
    });
    // Sized once for the highest slot seen, which is what lets the second pass index the tables
    // without a range check.
    for (std::size_t t = 0; t < kSlotKinds; ++t) sid_by_slot_[t].resize(rows[t]);
    std::vector<SidRef> by_sid;
    if (!ascending) by_sid.reserve(count);
    bool distinct = true;
    entries([&](const EntityRef& e, Sid sid) {
      // The walk cannot be stopped from inside the callback, so after a repeat the remaining
      // entries are ignored.
      if (!distinct) return;
      SidRef row(sid, 0);
      if (const auto* path = std::get_if<TagPath>(&e)) {
        if (!sid_by_tag_.emplace(*path, sid).second || !tag_by_sid_.emplace(sid, *path).second) {
          distinct = false;
          return;
        }
      } else {
        auto [index, version] = slot_of(e);
        auto& table = sid_by_slot_[slot_table(kind_of(e))];
        // A row already in use means the entity came twice. Version 0 would read as an empty row,
        // so such an entry is also left to the slow path.
        if (version == 0 || table[index].version != 0) {
          distinct = false;
          return;
        }
        table.set(index, SidSlot{version, sid});
        row.index = index;
      }
      if (ascending)
        by_sid_.insert(row);  // sids that ascend strictly repeat none
      else
        by_sid.push_back(row);
    });
    if (!distinct) return false;
    if (ascending) return true;
    // After sorting, equal sids are neighbours. This catches a sid shared between kinds, which
    // filling the forward tables does not notice.
    std::sort(by_sid.begin(), by_sid.end(), [](const SidRef& a, const SidRef& b) { return a.sid() < b.sid(); });
    if (std::adjacent_find(by_sid.begin(), by_sid.end(),
                           [](const SidRef& a, const SidRef& b) { return a.sid() == b.sid(); }) != by_sid.end())
      return false;
    for (const SidRef& row : by_sid) by_sid_.insert(row);
    return true;
  };
  clear();
  next_sid_ = next_sid;
  if (index_distinct()) return;
  // Entry by entry in ascending sid order, each taking its sid from whoever held it before.
  clear();
  std::vector<std::pair<EntityRef, Sid>> sorted;
  entries([&sorted](const EntityRef& e, Sid sid) { sorted.emplace_back(e, sid); });
  // The stable sort keeps entries with equal sids in the order given, so the last one wins: if A
  // and then B come with sid 8, B ends up holding it. An entity given both 3 and 8 keeps 8.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& [e, sid] : sorted) assign_sid(e, sid);
}

// ---- Inserting records ----------------------------------------------------------------------------

ObjectId Document::insert_object_record(ObjectRecord record) {
  ZUV_INVARIANT(record.object != nullptr, "an object record holds a solid");
  const ObjectId id = objects.insert(std::move(record));
  // The stable id can only be assigned once the insert has produced the key. The other insert
  // functions that hand out a sid follow the same order.
  assign_sid(id, next_sid_++);
  return id;
}

ObjectId Document::insert_object_record(Object object, Placement placement) {
  ObjectRecord r;
  // Created as a non-const Object although the record holds it as const, which is what makes the
  // const_cast in object_mut valid. A solid handed in by other means must be created the same way.
  r.object = std::make_shared<Object>(std::move(object));
  r.placement = placement;
  return insert_object_record(std::move(r));
}

SketchId Document::insert_sketch_record(Sketch sketch) {
  return insert_sketch_record(std::make_shared<Sketch>(std::move(sketch)));
}

SketchId Document::insert_sketch_record(std::shared_ptr<const Sketch> sketch) {
  ZUV_INVARIANT(sketch != nullptr, "a sketch record holds a sketch");
  const SketchId id = sketches.insert(std::move(sketch));
  assign_sid(id, next_sid_++);
  return id;
}

SketchId Document::insert_fresh_sketch(const Plane& plane) {
  const SketchId id = insert_sketch_record(Sketch::on_plane(plane));
  // Entered in fresh_sketches as well, on top of the ordinary record and stable id.
  fresh_sketches.insert(id);
  return id;
}

GroupId Document::insert_group_record(GroupRecord record) {
  const GroupId id = groups.insert(std::move(record));
  assign_sid(id, next_sid_++);
  return id;
}

ComponentId Document::insert_component_record(ComponentDef record) {
  const ComponentId id = components.insert(std::move(record));
  assign_sid(id, next_sid_++);
  return id;
}

InstanceId Document::insert_instance_record(InstanceRecord record) {
  const InstanceId id = instances.insert(std::move(record));
  assign_sid(id, next_sid_++);
  return id;
}

MaterialId Document::insert_material_record(Material record) {
  const MaterialId id = materials.insert(std::move(record));
  assign_sid(id, next_sid_++);
  return id;
}

GuideId Document::insert_guide_record(GuideRecord record) {
  const GuideId id = guides.insert(std::move(record));
  assign_sid(id, next_sid_++);
  return id;
}

AnnotationId Document::insert_annotation_record(AnnotationRecord record) {
  // No stable id is assigned here, unlike the inserts above; ref_from has no case for annotations
  // either.
  return annotations.insert(std::move(record));
}

void Document::register_tag(const TagPath& path, bool hidden) {
  // A path that already has a sid keeps it, even if it had been dropped from tags in between. The
  // hidden flag is overwritten in either case.
  if (!sid_of(path)) assign_sid(path, next_sid_++);
  tags[path] = hidden;
}

// ---- Record access -------------------------------------------------------------------------------

const Sketch* Document::sketch(SketchId id) const {
  const auto* p = sketches.get(id);
  return p ? p->get() : nullptr;
}

const Sketch* Document::live_sketch(SketchId id) const { return consumed_sketches.contains(id) ? nullptr : sketch(id); }

Sketch* Document::sketch_mut(SketchId id) {
  // A consumed sketch cannot be written this way, though sketch() still returns it for reading.
  if (consumed_sketches.contains(id)) return nullptr;
  auto* p = sketches.get_mut(id);
  if (!p) return nullptr;
  // Copy on write: a sketch shared with a document copy, a gesture snapshot or an undo record
  // is duplicated before it is written. Every stored sketch was made non-const, so writing
  // through a unique handle is sound.
  if (p->use_count() != 1) *p = std::make_shared<Sketch>(**p);
  return const_cast<Sketch*>(p->get());
}

void Document::set_sketch(SketchId id, std::shared_ptr<const Sketch> sketch) {
  ZUV_INVARIANT(sketch != nullptr, "a sketch record holds a sketch");
  // Only the handle is replaced, so whoever shares the old sketch keeps it unchanged. The id must
  // already exist.
  sketches.at_mut(id) = std::move(sketch);
}

const Object* Document::object(ObjectId id) const {
  const auto* r = objects.get(id);
  return r ? r->object.get() : nullptr;
}

Object* Document::object_mut(ObjectId id) {
  auto* r = objects.get_mut(id);
  if (!r) return nullptr;
  // Copy on write, as in sketch_mut. After a copy, a pointer obtained earlier from object() still
  // refers to the old solid, so fetch it again after writing.
  if (r->object.use_count() != 1) r->object = std::make_shared<Object>(*r->object);
  // A solid written in place is no longer the one the bytes an undo kept beside it pack.
  r->packed = nullptr;
  return const_cast<Object*>(r->object.get());
}

void Document::set_object(ObjectId id, std::shared_ptr<const Object> object) {
  ZUV_INVARIANT(object != nullptr, "an object record holds a solid");
  objects.at_mut(id).object = std::move(object);
}

std::shared_ptr<const Object> Document::object_ptr(ObjectId id) const {
  const auto* r = objects.get(id);
  return r ? r->object : nullptr;
}

std::shared_ptr<const Sketch> Document::sketch_ptr(SketchId id) const {
  const auto* p = sketches.get(id);
  return p ? *p : nullptr;
}

// ---- Enumerations ----------------------------------------------------------------------------------

std::vector<ObjectId> Document::world_object_ids() const {
  std::vector<ObjectId> out;
  // Leaves out deleted objects and those for which in_world() is false.
  for (auto [id, r] : objects)
    if (!r.deleted && r.in_world()) out.push_back(id);
  return out;
}

std::vector<GroupId> Document::group_ids() const {
  std::vector<GroupId> out;
  // Groups that have an owner are left out, just as instance_ids does for instances.
  for (auto [id, r] : groups)
    if (!r.deleted && !r.owner) out.push_back(id);
  return out;
}

std::vector<InstanceId> Document::instance_ids() const {
  std::vector<InstanceId> out;
  for (auto [id, r] : instances)
    if (!r.deleted && !r.owner) out.push_back(id);
  return out;
}

std::vector<ComponentId> Document::component_ids() const {
  std::vector<ComponentId> out;
  for (auto [id, r] : components)
    if (!r.deleted) out.push_back(id);
  return out;
}

std::vector<GuideId> Document::guide_ids() const {
  std::vector<GuideId> out;
  for (auto [id, r] : guides)
    if (!r.deleted) out.push_back(id);
  return out;
}

// Lists every key in the table without filtering, as no deleted flag is consulted for materials.
std::vector<MaterialId> Document::material_ids() const { return materials.key_list(); }

std::vector<SketchId> Document::sketch_ids() const {
  std::vector<SketchId> out;
  // Sketch slots are never removed, so the hidden ones have to be filtered out here: those
  // consumed and those belonging to a definition.
  for (SketchId id : sketches.keys())
    if (!consumed_sketches.contains(id) && !def_sketches.contains(id)) out.push_back(id);
  return out;
}

// ---- Attributes ----------------------------------------------------------------------------------

void Document::replace_attrs_of(const AttrTarget& t, AttrNamespaces dicts) {
  // Replaces all of the target's namespaces at once. An empty set means removal, so no empty entry
  // is stored.
  if (!dicts.empty()) {
    attrs_for_write()[t] = std::move(dicts);
    return;
  }
  // Checked first, so that clearing a target without attributes never asks for a writable store.
  if (!attrs_of(t)) return;
  AttrStore& store = attrs_for_write();
  store.erase(t);
  // When the last target goes, the store itself is released, so a document without attributes
  // holds none.
  if (store.empty()) attrs_.reset();
}

// ---- Recording ---------------------------------------------------------------------------------------

void Document::record(DocAction action) { record(std::make_shared<const DocAction>(std::move(action))); }

void Document::record(ActionPtr action) {
  undo_stack.push(std::move(action));
  // A new edit starts a new line of history, and the undone steps no longer fit the state it leads
  // to.
  redo_stack.clear();
}

void Document::fold_undo_above(std::size_t depth, CompoundMeta meta) {
  // With nothing above the given depth no empty compound is made, and the redo stack is left as it
  // is.
  if (undo_stack.size() <= depth) return;
  std::vector<ActionPtr> actions = undo_stack.take_above(depth);
  // For depth 3 and six records, the top three become one and the stack ends at four. Undo pushes
  // this list back in order, so the last action in it is undone first.
  undo_stack.push(DocAction(action::Compound{std::move(actions), std::move(meta)}));
  redo_stack.clear();
}

}  // namespace zuv::kernel
