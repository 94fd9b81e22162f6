// Making a component from a selection, placing an instance, making an instance unique and
// exploding one, with the undo and redo of those edits. Every edit checks before it changes
// anything, except that an explode may refuse a transform after copies were inserted (the
// transaction that wraps every command puts the document back).
#include "kernel/document/components.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "kernel/document/annotations.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/materials.hpp"
#include "kernel/document/node_walk.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/undo_engine.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {

namespace {

// A definition's sketches: its entries in the definition-sketch map that are not consumed.
std::vector<SketchId> def_sketch_list(const Document& d, ComponentId def) {
  // The result is a separate list, so a caller may add to the definition-sketch map while walking
  // it, as make_unique does.
  std::vector<SketchId> out;
  for (const auto& [s, owner] : d.stores().def_sketches)
    if (owner == def && !d.stores().consumed_sketches.contains(s)) out.push_back(s);
  return out;
}

// A deleted member can still be listed in its definition, so the list is filtered by liveness
// here. The definition must exist, since it is looked up without a check.
std::vector<NodeId> live_members(const Document& d, ComponentId def) {
  std::vector<NodeId> out;
  for (const NodeId& m : d.stores().components.at(def).members)
    if (d.node_live(m)) out.push_back(m);
  return out;
}

// Sketches of `def` moved in or out of the consumed set by an undo (hide) or a redo (show).
std::vector<SketchId> set_def_sketches_consumed(Document& d, ComponentId def, bool consumed) {
  // Sketches already in the wanted state are skipped, so the returned list names only those whose
  // state changed and can go straight into a DocChange.
  std::vector<SketchId> moved;
  for (const auto& [s, owner] : d.stores().def_sketches) {
    if (owner != def || d.stores().consumed_sketches.contains(s) == consumed) continue;
    moved.push_back(s);
  }
  for (SketchId s : moved) {
    if (consumed)
      DocumentEdit::of(d).consumed_sketches.insert(s);
    else
      DocumentEdit::of(d).consumed_sketches.erase(s);
  }
  return moved;
}

// The parent group is reported as well because its member list changes when the instance and the
// copies trade places. Both the edit and its undo and redo build their change here.
DocChange exploded_change(const action::ExplodedInstance& x, std::optional<GroupId> parent) {
  DocChange c;
  c.objects = x.objects;
  c.sketches = x.sketches;
  c.groups = x.groups;
  if (parent) c.groups.push_back(*parent);
  c.instances.push_back(x.instance);
  c.instances.insert(c.instances.end(), x.instances.begin(), x.instances.end());
  return c;
}

}  // namespace

// ---- Making a component ----------------------------------------------------------------------------

std::expected<std::pair<std::pair<ComponentId, InstanceId>, DocChange>, DocumentError> make_component(
    Document& doc, const std::vector<NodeId>& members) {
  DocumentStores& st = DocumentEdit::of(doc);
  // On success this holds the parent the selected nodes share, where none means top level; an
  // empty selection is refused with the error passed in.
  auto selection = sibling_selection(doc, members, DocErrorKind::EmptyComponent);
  if (!selection) return std::unexpected(selection.error());
  const std::optional<GroupId> parent = *selection;

  std::vector<ObjectId> objs;
  std::vector<InstanceId> insts;
  // The set keeps an object reached through two members from being listed, and counted, twice.
  std::set<ObjectId> seen;
  for (const NodeId& m : members) {
    for (ObjectId o : doc.leaf_objects_under(m))
      if (seen.insert(o).second) objs.push_back(o);
    for (InstanceId i : doc.leaf_instances_under(m)) insts.push_back(i);
  }
  // Each distinct definition has its depth worked out once, however many instances place it. The
  // new component adds a level above them all, so a definition already at kMaxDefinitionDepth
  // cannot go inside.
  std::map<ComponentId, std::uint32_t> depths;
  for (InstanceId i : insts) {
    const ComponentId def = st.instances.at(i).def;
    auto [it, fresh] = depths.emplace(def, 0);
    if (fresh) it->second = def_depth(doc, def);
    if (it->second >= kMaxDefinitionDepth) return std::unexpected(DocErrorKind::ComponentDepthExceeded);
  }
  DefCountMemo memo;
  // Each loose object counts as one part and each instance as the parts its definition places: 3
  // objects and two instances of a 5-part definition give 3 + 5 + 5 = 13. Clamping at every step
  // keeps the sum from growing past the cap, and reaching the cap is a refusal.
  std::uint64_t parts = objs.size();
  for (InstanceId i : insts)
    parts = std::min(parts + def_placement_count_memo(doc, st.instances.at(i).def, memo), kPartCountCap);
  if (parts >= kPartCountCap) return std::unexpected(DocErrorKind::ComponentExpansionExceeded);
  // A selection can be non-empty and still hold nothing, for example a group without objects or
  // instances.
  if (objs.empty() && insts.empty()) return std::unexpected(DocErrorKind::EmptyComponent);

  action::MadeComponent rec;
  rec.selection = members;
  rec.parent = parent;
  // The old parents are noted before the placements are overwritten below, because undo has no
  // other source for them.
  for (ObjectId o : objs) rec.objects.emplace_back(o, st.objects.at(o).parent());
  for (const NodeId& m : members) doc.collect_groups(m, rec.groups);
  rec.instances = insts;
  // The whole list is kept, so that undo restores the members' original order and not just their
  // presence.
  if (parent) rec.parent_members_before = st.groups.at(*parent).members;
  std::vector<NodeId> subtree;
  for (const NodeId& m : members) doc.collect_subtree(m, subtree);

  std::optional<std::string> name;
  std::vector<TagPath> member_tags;
  // A lone member passes its name to the component and its tags to the new instance. Several
  // members, or one without a name, lead to the default name.
  if (members.size() == 1) {
    auto meta = doc.node_meta(members.front());
    name = meta->name;
    member_tags = meta->tags;
  }
  if (!name) name = default_component_name(doc);
  const ComponentId def = doc.insert_component_record(ComponentDef{members, std::move(name), false});
  // Tells the selected nodes from those nested below them. Selecting group g with object o inside
  // clears the parent of g, which is now a direct member of the definition, while o keeps g as its
  // parent.
  auto listed = [&](const NodeId& n) { return std::find(members.begin(), members.end(), n) != members.end(); };
  for (const auto& [o, was] : rec.objects)
    st.objects.at_mut(o).placement = DefPlacement{def, listed(NodeId{o}) ? std::nullopt : was};
  // Nested groups change owner too, so that the whole subtree belongs to the definition; only
  // selected ones lose their parent.
  for (GroupId g : rec.groups) {
    GroupRecord& r = st.groups.at_mut(g);
    r.owner = def;
    if (listed(NodeId{g})) r.parent.reset();
  }
  for (InstanceId i : rec.instances) {
    InstanceRecord& r = st.instances.at_mut(i);
    r.owner = def;
    if (listed(NodeId{i})) r.parent.reset();
  }
  // Runs after the owners have changed, because liveness is judged by whether a node is in the
  // world. The subtree was collected beforehand and includes the nested nodes, which may carry
  // anchors of their own.
  rec.reanchors = reevaluate_liveness_recorded(doc, subtree);
  InstanceRecord placed;
  placed.tags = std::move(member_tags);
  placed.def = def;
  placed.parent = parent;
  const InstanceId inst = doc.insert_instance_record(std::move(placed));
  // The new instance takes the place of the selected nodes in the parent's list; at top level
  // there is no list to mend.
  if (parent) doc.splice_in_parent(*parent, members, inst);
  rec.component = def;
  rec.instance = inst;
  // Built before the record is moved away on the next step, since it reads the groups and
  // instances from it.
  DocChange change = made_component_change(def, inst, std::nullopt, objs, rec.groups, rec.instances);
  doc.record(DocAction{std::move(rec)});
  return std::pair{std::pair{def, inst}, std::move(change)};
}

// ---- Placing ---------------------------------------------------------------------------------------

std::expected<std::pair<InstanceId, DocChange>, DocumentError> place_instance(Document& doc, ComponentId def,
                                                                              const Transform& pose) {
  const DocumentStores& st = doc.stores();
  const auto* d = st.components.get(def);
  if (!d || d->deleted) return std::unexpected(DocErrorKind::UnknownComponent);
  // Cycles and nesting are tested against every definition on loan, not only when a component
  // session is innermost: a placement under a group session nested in a component session lands
  // in the definition too when the sessions close.
  const std::vector<ComponentId> loaned = defs_on_loan(doc);
  if (!loaned.empty()) {
    // Placing a definition inside itself, directly or through something it already contains, would
    // make its expansion endless.
    for (ComponentId l : loaned)
      if (def == l || def_reaches(doc, def, l)) return std::unexpected(DocErrorKind::ComponentCycle);
    const std::uint32_t depth = def_depth(doc, def);
    // The new instance adds one level between the two counts: a height of 2 and a depth of 3 give
    // 2 + 1 + 3 = 6, which may equal kMaxDefinitionDepth but not exceed it.
    for (ComponentId l : loaned)
      if (def_height(doc, l) + 1 + depth > kMaxDefinitionDepth)
        return std::unexpected(DocErrorKind::ComponentDepthExceeded);
  }
  // The inverse is computed only to prove that one exists; the result is dropped and the pose is
  // stored as given.
  if (auto inv = pose.inverse(); !inv) return std::unexpected(DocumentError::transform(inv.error()));
  DefCountMemo memo;
  const std::uint64_t parts = def_placement_count_memo(doc, def, memo);
  // While sessions are open, one placement can stand for several once they close, so its parts are
  // counted m times.
  const std::uint64_t m = session_fold_multiplier(doc);
  // A definition that places no parts adds nothing to the total and skips the limit altogether.
  if (parts != 0) {
    // Dividing the maximum by m tests for overflow without multiplying, and the check for zero
    // comes first to keep the division valid.
    if (m != 0 && parts > std::numeric_limits<std::uint64_t>::max() / m)
      return std::unexpected(DocErrorKind::ComponentExpansionExceeded);
    const std::uint64_t base = expanded_total(doc) + expanded_on_loan(doc);  // each at most 1,000,001
    // The first comparison catches a sum that wrapped around. With a base of 10, 4 parts and m =
    // 3, the total tested against the limit is 10 + 12 = 22.
    if (base + parts * m < base || base + parts * m > kMaxExpandedParts)
      return std::unexpected(DocErrorKind::ComponentExpansionExceeded);
  }
  InstanceRecord r;
  r.def = def;
  r.pose = pose;
  const InstanceId inst = doc.insert_instance_record(std::move(r));
  doc.record(DocAction{action::PlacedInstance{inst}});
  DocChange change;
  change.instances.push_back(inst);
  change.components.push_back(def);
  return std::pair{inst, std::move(change)};
}

// ---- Making unique ---------------------------------------------------------------------------------

namespace {

// Copies a definition group's record under `into` for `owner` (none: the world): name, tags,
// attributes and user-hidden state.
GroupId copy_group_record(Document& doc, GroupId source, std::optional<GroupId> into,
                          std::optional<ComponentId> owner) {
  // The member list is not copied: it names the source's nodes, and copy_def_groups fills in the
  // copies later. The source record is read in full before the insertion, and only its id is used
  // after that.
  const GroupRecord& src = doc.stores().groups.at(source);
  GroupRecord copy;
  copy.name = src.name;
  copy.tags = src.tags;
  copy.parent = into;
  copy.owner = owner;
  const GroupId id = doc.insert_group_record(std::move(copy));
  doc.copy_attrs(source, id);
  if (doc.stores().hidden_groups.contains(source)) DocumentEdit::of(doc).hidden_groups.insert(id);
  return id;
}

// `copy_group_tree` over a definition's groups, with the given group and leaf copies.
template <class Open, class Leaf>
std::expected<GroupId, DocumentError> copy_def_groups(Document& doc, GroupId group, std::optional<GroupId> parent,
                                                      Open&& open, Leaf&& leaf) {
  // A group's record is opened before its contents are copied, so each copy can name its new
  // parent; the member list is written once the copies exist. The last callback leaves out members
  // that are no longer live.
  return copy_group_tree(
      group, parent, open, [&](GroupId g) { return doc.stores().groups.at(g).members; }, leaf,
      [&](GroupId g, std::vector<NodeId> copies) {
        DocumentEdit::of(doc).groups.at_mut(g).members = std::move(copies);
      },
      [&](const NodeId& n) { return doc.node_live(n); });
}

}  // namespace

// Copies a group and what lies below it from one definition into another. Poses stay as they are,
// because the copy lives in the same local space as its source.
GroupId unique_copy_group(Document& doc, GroupId group, ComponentId owner, std::optional<GroupId> parent) {
  const DocumentStores& st = doc.stores();
  const auto open = [&](GroupId g, std::optional<GroupId> into) -> std::expected<GroupId, DocumentError> {
    return copy_group_record(doc, g, into, owner);
  };
  const auto leaf = [&](const NodeId& m, GroupId into) -> std::expected<NodeId, DocumentError> {
    if (const auto* o = std::get_if<ObjectId>(&m)) {
      const ObjectRecord& so = st.objects.at(*o);
      ObjectRecord oc;
      // The copy takes the same object handle, not a duplicate of the solid, since nothing here
      // transforms it.
      oc.object = so.object;
      oc.name = so.name;
      oc.tags = so.tags;
      oc.placement = DefPlacement{owner, into};
      const ObjectId nid = doc.insert_object_record(std::move(oc));
      doc.copy_attrs(*o, nid);
      return NodeId{nid};
    }
    const InstanceId i = std::get<InstanceId>(m);
    return NodeId{copy_instance_record(doc, i, st.instances.at(i).pose, into, owner, HiddenState::Kept)};
  };
  auto copy = copy_def_groups(doc, group, parent, open, leaf);
  // Neither open nor leaf above returns an error, so a failure here would mean one of them had
  // changed.
  ZUV_INVARIANT(copy.has_value(), "copying a definition's groups for a unique copy cannot fail");
  return *copy;
}

std::expected<std::pair<ComponentId, DocChange>, DocumentError> make_unique(Document& doc, InstanceId instance) {
  DocumentStores& st = DocumentEdit::of(doc);
  const auto* ir = st.instances.get(instance);
  // An instance with an owner sits inside a definition, not in the world, and is reported as
  // unknown.
  if (!ir || ir->deleted || ir->owner) return std::unexpected(DocErrorKind::UnknownInstance);
  const ComponentId old = ir->def;
  const auto* od = st.components.get(old);
  if (!od || od->deleted) return std::unexpected(DocErrorKind::UnknownComponent);

  const std::vector<NodeId> members = live_members(doc, old);
  // Kept as a value because the instance's own name is cleared at the end; the record needs it so
  // that undo can give it back.
  const std::optional<std::string> taken = ir->name;
  std::optional<std::string> name;
  // An instance named "Left door" that places "Door" yields a component called "Left door" and
  // loses its own name. Without an instance name, the new one is derived from the old
  // definition's, and if that has none either, the component stays unnamed.
  if (taken)
    name = taken;
  else if (od->name)
    name = copy_component_name(doc, *od->name);
  // Inserted with no members, because the copies need the new id as their owner; the list is set
  // after the loop.
  const ComponentId fresh = doc.insert_component_record(ComponentDef{{}, std::move(name), false});
  // The copied attributes include the "zuv.library" dictionary, which is then removed from the new
  // definition only. Both are raw writes that record no undo entry, so MadeUnique below is the
  // single record of the edit.
  doc.copy_attrs(old, fresh);
  (void)doc.apply_attr_remove(AttrTarget::of(EntityRef{fresh}), "zuv.library", std::nullopt);
  std::vector<NodeId> copies;
  for (const NodeId& m : members) {
    if (const auto* o = std::get_if<ObjectId>(&m)) {
      ObjectRecord oc;
      oc.object = st.objects.at(*o).object;
      oc.placement = DefPlacement{fresh, std::nullopt};
      const ObjectId nid = doc.insert_object_record(std::move(oc));
      doc.copy_attrs(*o, nid);
      copies.emplace_back(nid);
    } else if (const auto* g = std::get_if<GroupId>(&m)) {
      // Direct members of a definition have no parent group, so the copied group gets none.
      copies.emplace_back(unique_copy_group(doc, *g, fresh, std::nullopt));
    } else {
      const InstanceId i = std::get<InstanceId>(m);
      copies.emplace_back(
          copy_instance_record(doc, i, st.instances.at(i).pose, std::nullopt, fresh, HiddenState::Kept));
    }
  }
  st.components.at_mut(fresh).members = std::move(copies);
  DocChange change;
  for (SketchId s : def_sketch_list(doc, old)) {
    // The new sketch is built from the same sketch pointer and becomes the new definition's
    // through the map entry that follows the attribute copy.
    const SketchId ns = doc.insert_sketch_record(doc.sketch_ptr(s));
    doc.copy_attrs(s, ns);
    st.def_sketches[ns] = fresh;
    change.sketches.push_back(ns);
  }
  // The instance is switched over last, when the new definition already has its members and
  // sketches.
  InstanceRecord& r = st.instances.at_mut(instance);
  r.def = fresh;
  r.name.reset();
  doc.record(DocAction{action::MadeUnique{instance, old, fresh, taken}});
  change.instances.push_back(instance);
  change.components = {old, fresh};
  return std::pair{fresh, std::move(change)};
}

// ---- Exploding -------------------------------------------------------------------------------------

namespace {
// A world copy of one object through `t`, or the transform's refusal.
std::expected<ObjectId, DocumentError> explode_copy_object(Document& d, ObjectId o, const Transform& t,
                                                           std::optional<GroupId> parent,
                                                           std::optional<std::string> name) {
  const ObjectRecord& src = d.stores().objects.at(o);
  // The solid is duplicated before it is transformed, because the definition's own must stay
  // unmoved for its other instances. A refused transform returns before any record is inserted for
  // this object.
  auto solid = std::make_shared<Object>(*src.object);
  if (auto moved = solid->apply_transform(t); !moved) return std::unexpected(DocumentError::transform(moved.error()));
  ObjectRecord copy;
  copy.object = std::move(solid);
  copy.name = std::move(name);
  copy.tags = src.tags;
  copy.placement = WorldPlacement{parent};
  const ObjectId id = d.insert_object_record(std::move(copy));
  d.copy_attrs(o, id);
  return id;
}
}  // namespace

// Every group, object and instance made on the way is added to created, at all levels, while only
// the top group's id is returned. If a transform is refused midway, the copies made so far remain
// in the document for the caller's transaction to take back.
std::expected<GroupId, DocumentError> explode_copy_group(Document& doc, GroupId group, const Transform& t,
                                                         std::optional<GroupId> parent, CreatedNodes& created) {
  const DocumentStores& st = doc.stores();
  const auto open = [&](GroupId g, std::optional<GroupId> into) -> std::expected<GroupId, DocumentError> {
    const GroupId id = copy_group_record(doc, g, into, std::nullopt);
    created.groups.push_back(id);
    return id;
  };
  const auto leaf = [&](const NodeId& m, GroupId into) -> std::expected<NodeId, DocumentError> {
    if (const auto* o = std::get_if<ObjectId>(&m)) {
      auto c = explode_copy_object(doc, *o, t, into, st.objects.at(*o).name);
      if (!c) return std::unexpected(c.error());
      created.objects.push_back(*c);
      return NodeId{*c};
    }
    // The nested pose applies first and t second: a shift of 2 along x inside a definition placed
    // with a shift of 5 ends at 7. The nested instance is kept as an instance, not exploded
    // further.
    const InstanceId i = std::get<InstanceId>(m);
    const InstanceId c =
        copy_instance_record(doc, i, st.instances.at(i).pose.then(t), into, std::nullopt, HiddenState::Kept);
    created.instances.push_back(c);
    return NodeId{c};
  };
  return copy_def_groups(doc, group, parent, open, leaf);
}

std::expected<DocChange, DocumentError> explode_instance(Document& doc, InstanceId instance) {
  DocumentStores& st = DocumentEdit::of(doc);
  if (auto gate = explode_scope_node(doc, instance); !gate) return std::unexpected(gate.error());
  const auto* ir = st.instances.get(instance);
  if (!ir || ir->deleted || ir->owner) return std::unexpected(DocErrorKind::UnknownInstance);
  // Taken by value, since the copies made below are inserted into the same stores that ir points
  // into.
  const Transform pose = ir->pose;
  // A negative determinant means the pose mirrors: scaling by (-1, 1, 1) gives -1 and is refused.
  if (pose.determinant() < 0.0) return std::unexpected(DocErrorKind::CannotExplodeReflected);
  const ComponentId def = ir->def;
  const auto* dr = st.components.get(def);
  if (!dr || dr->deleted) return std::unexpected(DocErrorKind::UnknownComponent);
  const std::vector<NodeId> members = live_members(doc, def);
  const std::vector<SketchId> sks = def_sketch_list(doc, def);
  // Only a definition with sketches needs a uniform scale. Scaling by (2, 2, 2) passes either way,
  // but (1, 2, 1) is refused as soon as there is one sketch to carry.
  if (!sks.empty() && !pose.similarity_scale()) return std::unexpected(DocErrorKind::CannotExplodeNonUniformScale);

  const std::optional<GroupId> parent = ir->parent;
  const bool single_object = members.size() == 1 && std::holds_alternative<ObjectId>(members.front());
  std::optional<std::string> single_name;
  // A lone object stands in for the whole instance, so it takes the instance's name, else the
  // definition's, else keeps its own. With more members each object keeps its own name.
  if (single_object)
    single_name = ir->name   ? ir->name
                  : dr->name ? dr->name
                             : std::optional<std::string>(st.objects.at(std::get<ObjectId>(members.front())).name);

  CreatedNodes created;
  action::ExplodedInstance rec;
  rec.instance = instance;
  rec.parent = parent;
  // tops receives just the copies of direct members, which replace the instance in its parent,
  // while created receives all copies. A member group with two objects inside adds one entry to
  // tops and three to created.
  for (const NodeId& m : members) {
    if (const auto* o = std::get_if<ObjectId>(&m)) {
      auto c = explode_copy_object(doc, *o, pose, parent,
                                   single_object ? single_name : std::optional<std::string>(st.objects.at(*o).name));
      if (!c) return std::unexpected(c.error());
      created.objects.push_back(*c);
      rec.tops.emplace_back(*c);
    } else if (const auto* g = std::get_if<GroupId>(&m)) {
      // The group adds itself to created while it is copied, so only tops is extended here.
      auto c = explode_copy_group(doc, *g, pose, parent, created);
      if (!c) return std::unexpected(c.error());
      rec.tops.emplace_back(*c);
    } else {
      const InstanceId i = std::get<InstanceId>(m);
      const InstanceId c =
          copy_instance_record(doc, i, st.instances.at(i).pose.then(pose), parent, std::nullopt, HiddenState::Kept);
      created.instances.push_back(c);
      rec.tops.emplace_back(c);
    }
  }
  for (SketchId s : sks) {
    // A sketch is transformed in place, so a private copy is moved and the definition's stays as
    // it was. The new sketch gets no entry in the definition-sketch map and so belongs to the
    // world.
    auto copy = std::make_shared<Sketch>(*doc.sketch(s));
    if (auto moved = copy->apply_transform(pose); !moved)
      return std::unexpected(DocumentError::transform(moved.error()));
    const SketchId ns = doc.insert_sketch_record(std::shared_ptr<const Sketch>(std::move(copy)));
    doc.copy_attrs(s, ns);
    rec.sketches.push_back(ns);
  }
  // Only the instance goes; the definition stays live even if nothing places it any more.
  st.instances.at_mut(instance).deleted = true;
  if (parent) doc.splice_out_parent(*parent, instance, rec.tops);
  // Annotations anchored to the instance are judged by its own liveness and are not re-anchored to
  // the copies.
  rec.reanchors = reevaluate_liveness_recorded(doc, {NodeId{instance}});
  rec.objects = created.objects;
  rec.groups = created.groups;
  rec.instances = created.instances;
  DocChange change = exploded_change(rec, parent);
  doc.record(DocAction{std::move(rec)});
  return change;
}

// ---- Undo and redo ---------------------------------------------------------------------------------

namespace {

using Stores = DocumentStores;

// The selection moves into the definition (redo) or back to where it was (undo).
DocChange step_made_component(Document& d, const action::MadeComponent& x, Direction dir) {
  Stores& s = DocumentEdit::of(d);
  const bool applied = dir == Direction::Redo;
  auto selected = [&](const NodeId& n) {
    return std::find(x.selection.begin(), x.selection.end(), n) != x.selection.end();
  };
  // Nested objects have the same parent in both directions; selected ones lose it on redo and get
  // the recorded one back on undo.
  for (const auto& [o, was] : x.objects)
    s.objects.at_mut(o).placement = applied
                                        ? Placement{DefPlacement{x.component, selected(NodeId{o}) ? std::nullopt : was}}
                                        : Placement{WorldPlacement{was}};
  const std::optional<ComponentId> owner = applied ? std::optional<ComponentId>(x.component) : std::nullopt;
  // The selected nodes were siblings, so a single recorded parent serves all of them. Nested
  // groups and instances are skipped below because their parent never changed.
  const std::optional<GroupId> selected_parent = applied ? std::nullopt : x.parent;
  for (GroupId g : x.groups) {
    GroupRecord& r = s.groups.at_mut(g);
    r.owner = owner;
    if (selected(NodeId{g})) r.parent = selected_parent;
  }
  for (InstanceId i : x.instances) {
    InstanceRecord& r = s.instances.at_mut(i);
    r.owner = owner;
    if (selected(NodeId{i})) r.parent = selected_parent;
  }
  // Undo writes back the saved list whole, while redo repeats the splice further down; both leave
  // the parent listing either the selection or the instance, not both.
  if (!applied && x.parent && x.parent_members_before) s.groups.at_mut(*x.parent).members = *x.parent_members_before;
  std::vector<SketchId> moved = set_def_sketches_consumed(d, x.component, !applied);
  s.instances.at_mut(x.instance).deleted = !applied;
  s.components.at_mut(x.component).deleted = !applied;
  if (applied && x.parent) d.splice_in_parent(*x.parent, x.selection, x.instance);
  restore_reanchors(d, x.reanchors, applied);
  std::vector<ObjectId> objs;
  for (const auto& p : x.objects) objs.push_back(p.first);
  DocChange c = made_component_change(x.component, x.instance, x.parent, objs, x.groups, x.instances);
  c.sketches = std::move(moved);
  return c;
}

// The copies of the definition's parts shown in the instance's place (redo) or hidden again.
DocChange step_exploded_instance(Document& d, const action::ExplodedInstance& x, Direction dir) {
  // Nothing is copied again: the nodes made by the first explode stay in the stores and only their
  // flags flip, so later records can go on using their ids.
  Stores& s = DocumentEdit::of(d);
  const bool applied = dir == Direction::Redo;
  s.instances.at_mut(x.instance).deleted = applied;
  for (ObjectId o : x.objects) s.objects.at_mut(o).deleted = !applied;
  for (GroupId g : x.groups) s.groups.at_mut(g).deleted = !applied;
  for (InstanceId i : x.instances) s.instances.at_mut(i).deleted = !applied;
  // Sketches are hidden through the consumed set, where the nodes above use a deleted flag.
  for (SketchId k : x.sketches) {
    if (applied)
      s.consumed_sketches.erase(k);
    else
      s.consumed_sketches.insert(k);
  }
  // Read from the instance's record, which keeps its parent while it is deleted.
  const auto parent = s.instances.at(x.instance).parent;
  if (parent) {
    if (applied)
      d.splice_out_parent(*parent, x.instance, x.tops);
    else
      d.splice_in_parent(*parent, x.tops, x.instance);
  }
  restore_reanchors(d, x.reanchors, applied);
  return exploded_change(x, parent);
}

// The instance placing its own copy of the definition (redo) or the shared one again (undo).
DocChange step_made_unique(Document& d, const action::MadeUnique& x, Direction dir) {
  Stores& s = DocumentEdit::of(d);
  const bool applied = dir == Direction::Redo;
  // Redo revives the definition before its contents, and undo turns the instance back to the old
  // definition before the new one is deleted. In neither direction does the instance place a
  // deleted definition along the way.
  if (applied) {
    s.components.at_mut(x.def_after).deleted = false;
  } else {
    InstanceRecord& r = s.instances.at_mut(x.instance);
    r.def = x.def_before;
    r.name = x.name;
  }
  set_def_subtree_hidden(d, x.def_after, !applied);
  DocChange c;
  c.sketches = set_def_sketches_consumed(d, x.def_after, !applied);
  // The instance is pointed at the definition only after its contents are visible again, and its
  // name is cleared as in the first run.
  if (applied) {
    InstanceRecord& r = s.instances.at_mut(x.instance);
    r.def = x.def_after;
    r.name.reset();
  } else {
    s.components.at_mut(x.def_after).deleted = true;
  }
  c.instances.push_back(x.instance);
  c.components = {x.def_before, x.def_after};
  return c;
}

}  // namespace

// Returns none for an action of another kind, leaving the document unchanged, so a caller can tell
// that the record was not handled here.
std::optional<DocChange> step_component_record(Document& doc, const DocAction& a, Direction dir) {
  using namespace action;
  Stores& s = DocumentEdit::of(doc);
  const bool applied = dir == Direction::Redo;
  if (const auto* x = a.get_if<MadeComponent>()) return step_made_component(doc, *x, dir);
  if (const auto* x = a.get_if<PlacedInstance>()) {
    // The record itself is kept when the placement is undone, which is why its definition can
    // still be read from it for the change.
    s.instances.at_mut(x->instance).deleted = !applied;
    DocChange c;
    c.instances.push_back(x->instance);
    c.components.push_back(s.instances.at(x->instance).def);
    return c;
  }
  if (const auto* x = a.get_if<ExplodedInstance>()) return step_exploded_instance(doc, *x, dir);
  if (const auto* x = a.get_if<MadeUnique>()) return step_made_unique(doc, *x, dir);
  if (const auto* x = a.get_if<DeletedDefinitionObject>()) {
    // The sense is the reverse of a placement: this action deletes, so redo sets the flag and undo
    // clears it.
    s.objects.at_mut(x->object).deleted = applied;
    return paint_change(doc, x->object);
  }
  return std::nullopt;
}

}  // namespace zuv::kernel
