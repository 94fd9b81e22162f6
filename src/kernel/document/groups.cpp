// Restructuring the scene tree: grouping siblings, exploding a group, deleting a subtree, copying a
// subtree through a transform, and the undo and redo of those edits.
#include "kernel/document/grouping.hpp"

#include <algorithm>

#include "kernel/document/annotations.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/node_walk.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/undo_engine.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {

// Edits the node tree by rewriting parent links, member lists and deleted flags, and replays those
// edits for undo and redo. An edit checks first, saves the parent's member list, changes the
// records, and records an action holding what the replay needs. `step_tree_record` hands such an
// action to its step function, where redo repeats the change and undo puts the saved state back.
// Nodes are flagged deleted rather than erased, so the keys held in actions still resolve. A
// parent link and the matching member list describe the same relation and have to change together.
void restore_reanchors(Document& doc, const std::vector<AnnotationReanchor>& records, bool after) {
  // Annotations are skipped silently when their keys no longer resolve.
  for (const auto& ra : records) {
    auto* ann = DocumentEdit::of(doc).annotations.get_mut(ra.annotation);
    if (!ann) continue;
    ann->annotation = after ? ra.after : ra.before;
    ann->detached = after ? ra.detached_after : ra.detached_before;
  }
}

void set_node_deleted(Document& doc, const NodeId& n, bool deleted) {
  DocumentStores& s = DocumentEdit::of(doc);
  std::visit(
      [&](auto id) {
        using K = decltype(id);
        // The branch is chosen at compile time from the key's type; the last one takes whatever is
        // neither an object nor a group, so a new kind of node would need its own branch.
        if constexpr (std::is_same_v<K, ObjectId>)
          s.objects.at_mut(id).deleted = deleted;
        else if constexpr (std::is_same_v<K, GroupId>)
          s.groups.at_mut(id).deleted = deleted;
        else
          s.instances.at_mut(id).deleted = deleted;
      },
      n);
}

// ---- Grouping ----------------------------------------------------------------------------------

const GroupRecord* group_record(const Document& doc, GroupId group) { return doc.stores().groups.get(group); }

// Relies on the order of the alternatives in `NodeId`: object, group, instance. Reordering them
// would make refusals name the wrong kind.
DocErrorKind Document::unknown_node(const NodeId& n) {
  switch (n.index()) {
    case 0: return DocErrorKind::UnknownObject;
    case 1: return DocErrorKind::UnknownGroup;
    default: return DocErrorKind::UnknownInstance;
  }
}

std::expected<std::optional<GroupId>, DocumentError> sibling_selection(const Document& doc,
                                                                       const std::vector<NodeId>& members,
                                                                       DocErrorKind empty) {
  if (auto gate = refuse_during_component_session(doc); !gate) return std::unexpected(gate.error());
  // Scope is tested for the whole selection before repetition and liveness, so a member outside
  // the open group is reported as out of scope even if it is also listed twice.
  if (in_group_session(doc)) {
    if (members.empty()) return std::unexpected(empty);
    for (const NodeId& m : members)
      if (auto gate = explode_scope_node(doc, m); !gate) return std::unexpected(gate.error());
  }
  if (members.empty()) return std::unexpected(empty);
  // Duplicates are found before liveness, so a repeated dead id reports the repetition.
  for (std::size_t i = 0; i < members.size(); ++i)
    for (std::size_t j = i + 1; j < members.size(); ++j)
      if (members[i] == members[j]) return std::unexpected(DocErrorKind::DuplicateMember);
  // Liveness is settled for the whole list before a parent is read from it.
  for (const NodeId& m : members)
    if (!doc.node_in_world(m)) return std::unexpected(Document::unknown_node(m));
  // Comparing with the first member is enough. No parent counts as a value too: parents g, g and
  // none give `MixedParents`, while none for all passes.
  const std::optional<GroupId> parent = doc.node_parent(members.front());
  for (const NodeId& m : members)
    if (doc.node_parent(m) != parent) return std::unexpected(DocErrorKind::MixedParents);
  // An empty optional here is a success meaning the top level, so callers must test the `expected`
  // and the optional separately.
  return parent;
}

std::expected<GroupId, DocumentError> group_nodes(Document& doc, const std::vector<NodeId>& members) {
  auto selection = sibling_selection(doc, members, DocErrorKind::EmptyGroup);
  if (!selection) return std::unexpected(selection.error());
  const std::optional<GroupId> parent = *selection;

  std::optional<std::vector<NodeId>> parent_before;
  // Saved before the splice below, since undo writes this list back whole. Top-level nodes have no
  // such list.
  if (parent) parent_before = doc.stores().groups.at(*parent).members;
  GroupRecord fresh;
  // The group keeps the caller's order, while its place in the parent follows the parent's order:
  // grouping {d, b} out of [a, b, c, d] leaves [a, g, c], with g holding [d, b].
  fresh.members = members;
  fresh.parent = parent;
  const GroupId g = doc.insert_group_record(std::move(fresh));
  for (const NodeId& m : members) doc.set_node_parent(m, g);
  if (parent) doc.splice_in_parent(*parent, members, g);
  doc.record(DocAction{action::GroupedNodes{g, parent, std::move(parent_before)}});
  return g;
}

std::expected<DocChange, DocumentError> explode_group(Document& doc, GroupId group) {
  const GroupRecord* r = doc.stores().groups.get(group);
  // A group with an owner belongs to a definition and is refused like an unknown one.
  if (!r || r->deleted || r->owner) return std::unexpected(DocErrorKind::UnknownGroup);
  if (in_group_session(doc))
    if (auto gate = explode_scope_node(doc, group); !gate) return std::unexpected(gate.error());

  const std::optional<GroupId> parent = r->parent;
  // Copied out because `r` points into the store that the next steps change.
  const std::vector<NodeId> members = r->members;
  std::optional<std::vector<NodeId>> parent_before;
  if (parent) parent_before = doc.stores().groups.at(*parent).members;
  for (const NodeId& m : members) doc.set_node_parent(m, parent);
  // A parent list [a, g, d] with g holding [b, c] becomes [a, b, c, d].
  if (parent) doc.splice_out_parent(*parent, group, members);
  // Has to come before the annotations are re-evaluated. The group's own member list is left
  // alone, as undo and redo both read it.
  DocumentEdit::of(doc).groups.at_mut(group).deleted = true;
  auto reanchors = reevaluate_liveness_recorded(doc, {NodeId{group}});
  doc.record(DocAction{action::ExplodedGroup{group, parent, std::move(parent_before), std::move(reanchors)}});
  return group_change(group, parent, members);
}

// ---- Deleting ----------------------------------------------------------------------------------

std::expected<DocChange, DocumentError> delete_node(Document& doc, const NodeId& node) {
  if (!doc.node_in_world(node)) return std::unexpected(Document::unknown_node(node));
  const std::optional<GroupId> parent = doc.node_parent(node);
  std::optional<std::vector<NodeId>> parent_before;
  if (parent) parent_before = doc.stores().groups.at(*parent).members;
  std::vector<NodeId> subtree;
  // Collected before a flag is set. The same list is recorded, so undo revives exactly the nodes
  // this edit deleted.
  doc.collect_subtree(node, subtree);
  for (const NodeId& n : subtree) set_node_deleted(doc, n, true);
  // Only the root leaves a member list. Its descendants stay listed in their groups, so undo needs
  // to repair just this one list.
  if (parent) doc.splice_out_parent(*parent, node, {});
  auto reanchors = reevaluate_liveness_recorded(doc, subtree);
  // Built before `subtree` is moved into the action.
  DocChange change = delete_change(parent, subtree);
  doc.record(
      DocAction{action::DeletedNode{std::move(subtree), node, parent, std::move(parent_before), std::move(reanchors)}});
  return change;
}

// ---- Copying -----------------------------------------------------------------------------------

std::expected<NodeId, DocumentError> clone_subtree(Document& doc, const NodeId& node, std::optional<GroupId> parent,
                                                   const Transform& t, CreatedNodes& created) {
  ZUV_INVARIANT(doc.node_live(node), "clone_subtree called on a node the caller did not validate");
  const DocumentStores& s = doc.stores();
  // Copies an object or an instance; groups are handled by `open` below. A group key reaching this
  // point would make `std::get` throw.
  const auto copy_leaf = [&](const NodeId& n, std::optional<GroupId> into) -> std::expected<NodeId, DocumentError> {
    if (const auto* o = std::get_if<ObjectId>(&n)) {
      const ObjectRecord& src = s.objects.at(*o);
      // The geometry is copied first and the copy transformed, so the source solid stays unchanged
      // if the transform is refused.
      auto solid = std::make_shared<Object>(*src.object);
      if (auto moved = solid->apply_transform(t); !moved)
        return std::unexpected(DocumentError::transform(moved.error()));
      ObjectRecord copy;
      copy.object = std::move(solid);
      copy.name = src.name;
      copy.tags = src.tags;
      copy.placement = WorldPlacement{into};
      const ObjectId id = doc.insert_object_record(std::move(copy));
      created.objects.push_back(id);
      doc.copy_attrs(*o, id);
      return NodeId{id};
    }
    const InstanceId i = std::get<InstanceId>(n);
    // The source's pose acts first, then `t`. With a pose that scales by 2 and a `t` that moves by
    // 3 along x, a point at x = 1 lands at 5, not 8.
    const InstanceId id =
        copy_instance_record(doc, i, s.instances.at(i).pose.then(t), into, std::nullopt, HiddenState::Dropped);
    created.instances.push_back(id);
    return NodeId{id};
  };
  const auto* root = std::get_if<GroupId>(&node);
  if (!root) return copy_leaf(node, parent);
  // Inserts the group with no members, because its children need its key as their parent before
  // their own keys exist.
  const auto open = [&](GroupId g, std::optional<GroupId> into) -> std::expected<GroupId, DocumentError> {
    GroupRecord copy;
    copy.name = s.groups.at(g).name;
    copy.tags = s.groups.at(g).tags;
    copy.parent = into;
    const GroupId id = doc.insert_group_record(std::move(copy));
    created.groups.push_back(id);
    doc.copy_attrs(g, id);
    return id;
  };
  // A deleted member stays in a live group's list only through a bug elsewhere; the walks of the
  // tree skip such entries, and so does the copy.
  auto top = copy_group_tree(
      *root, parent, open, [&](GroupId g) { return s.groups.at(g).members; }, copy_leaf,
      [&](GroupId g, std::vector<NodeId> copies) {
        // Fills in the list left empty by `open`, now with the keys of the copies rather than
        // those of the source.
        DocumentEdit::of(doc).groups.at_mut(g).members = std::move(copies);
      },
      [&](const NodeId& n) { return doc.node_live(n); });
  if (!top) return std::unexpected(top.error());
  return NodeId{*top};
}

InstanceId copy_instance_record(Document& doc, InstanceId source, const Transform& pose, std::optional<GroupId> parent,
                                std::optional<ComponentId> owner, HiddenState hidden) {
  // This reference is read only up to the insert; afterwards the source is reached by its key.
  const InstanceRecord& src = doc.stores().instances.at(source);
  InstanceRecord copy;
  copy.name = src.name;
  copy.tags = src.tags;
  copy.def = src.def;
  copy.pose = pose;
  copy.parent = parent;
  copy.owner = owner;
  const InstanceId id = doc.insert_instance_record(std::move(copy));
  doc.copy_attrs(source, id);
  // The hidden state lives in a set beside the records, so copying the record's fields alone would
  // lose it.
  if (hidden == HiddenState::Kept && doc.stores().hidden_instances.contains(source))
    DocumentEdit::of(doc).hidden_instances.insert(id);
  return id;
}

// ---- Undo and redo -----------------------------------------------------------------------------

namespace {

using Stores = DocumentStores;

// The parent's member list as it was before the edit, when the record kept it.
void restore_parent_members(Stores& s, std::optional<GroupId> parent,
                            const std::optional<std::vector<NodeId>>& before) {
  // Does nothing for a top-level edit, which had no parent list to save.
  if (parent && before) s.groups.at_mut(*parent).members = *before;
}

DocChange step_grouped(Document& d, const action::GroupedNodes& x, Direction dir) {
  Stores& s = DocumentEdit::of(d);
  const bool applied = dir == Direction::Redo;
  if (applied) s.groups.at_mut(x.group).deleted = false;
  // The same list serves both directions, as the group keeps it while flagged deleted.
  const std::vector<NodeId> members = s.groups.at(x.group).members;
  for (const NodeId& m : members) d.set_node_parent(m, applied ? std::optional<GroupId>(x.group) : x.parent);
  if (applied) {
    // Splicing again gives the same result as the first time, because undo put the parent's list
    // back exactly.
    if (x.parent) d.splice_in_parent(*x.parent, members, x.group);
  } else {
    // Splicing the members back at the group's place would lose their order: [a, b, c, d] with b
    // and d grouped is [a, g, c], and would come back as [a, b, d, c].
    restore_parent_members(s, x.parent, x.parent_members_before);
    s.groups.at_mut(x.group).deleted = true;
  }
  return group_change(x.group, x.parent, members);
}

DocChange step_exploded_group(Document& d, const action::ExplodedGroup& x, Direction dir) {
  Stores& s = DocumentEdit::of(d);
  const bool applied = dir == Direction::Redo;
  // The mirror image of `step_grouped`: here undo is the direction that revives the group and
  // takes the members back.
  if (!applied) s.groups.at_mut(x.group).deleted = false;
  const std::vector<NodeId> members = s.groups.at(x.group).members;
  for (const NodeId& m : members) d.set_node_parent(m, applied ? x.parent : std::optional<GroupId>(x.group));
  if (applied) {
    if (x.parent) d.splice_out_parent(*x.parent, x.group, members);
    s.groups.at_mut(x.group).deleted = true;
  } else {
    restore_parent_members(s, x.parent, x.parent_members_before);
  }
  // Annotations are set from the recorded states, not evaluated anew.
  restore_reanchors(d, x.reanchors, applied);
  return group_change(x.group, x.parent, members);
}

DocChange step_deleted_node(Document& d, const action::DeletedNode& x, Direction dir) {
  const bool applied = dir == Direction::Redo;
  // `applied` doubles as the flag's value: redo deletes the nodes, undo revives them.
  for (const NodeId& n : x.subtree) set_node_deleted(d, n, applied);
  if (applied) {
    if (x.parent) d.splice_out_parent(*x.parent, x.node, {});
  } else {
    restore_parent_members(DocumentEdit::of(d), x.parent, x.parent_members_before);
  }
  restore_reanchors(d, x.reanchors, applied);
  return delete_change(x.parent, x.subtree);
}

DocChange step_opened_group_session(Document& d, const action::OpenedGroupSession& x, Direction dir) {
  Stores& s = DocumentEdit::of(d);
  const bool applied = dir == Direction::Redo;
  // While the session is open the members stand at the top level and the group itself is flagged
  // deleted; undo reverses both.
  for (const NodeId& m : x.members) d.set_node_parent(m, applied ? std::nullopt : std::optional<GroupId>(x.group));
  s.groups.at_mut(x.group).deleted = applied;
  restore_reanchors(d, x.reanchors, applied);
  if (applied) {
    // The depth is one more than the entries on the undo stack at this moment: with 4 entries the
    // frame holds 5.
    s.sessions.push_back(GroupFrame{x.members, x.group, s.undo_stack.size() + 1});
  } else if (!s.sessions.empty()) {
    // Pops only a frame of this very group, so a different innermost session is left in place.
    if (const auto* f = std::get_if<GroupFrame>(&s.sessions.back()); f && f->group == x.group) s.sessions.pop_back();
  }
  return group_change(x.group, std::nullopt, x.members);
}

// Redo closes the session again as the command did; undo opens it again as it was at closing.
DocChange step_closed_group_session(Document& d, const action::ClosedGroupSession& x, Direction dir) {
  if (dir == Direction::Redo) {
    ZUV_INVARIANT(in_group_session(d), "redo of a group-session close finds no group session innermost");
    // Runs the real command again, so the recorded member lists are not used in this direction.
    return exit_group_session(d).first;
  }
  Stores& s = DocumentEdit::of(d);
  // Uses the members as they were at closing. If a session opened with [a, b] and closed with [a,
  // b, c], all three return to the top level, while the group's own list goes back to [a, b].
  for (const NodeId& m : x.members_after) d.set_node_parent(m, std::nullopt);
  GroupRecord& g = s.groups.at_mut(x.group);
  g.deleted = true;
  g.members = x.members_before;
  restore_reanchors(d, x.reanchors, false);
  // The recorded depth is reused, because the stack may have grown since the session was opened.
  s.sessions.push_back(GroupFrame{x.members_before, x.group, x.undo_depth});
  return group_change(x.group, std::nullopt, x.members_after);
}

}  // namespace

// An empty result means the action is not one of these five kinds; it does not signal a failure.
std::optional<DocChange> step_tree_record(Document& doc, const DocAction& a, Direction dir) {
  using namespace action;
  if (const auto* x = a.get_if<GroupedNodes>()) return step_grouped(doc, *x, dir);
  if (const auto* x = a.get_if<ExplodedGroup>()) return step_exploded_group(doc, *x, dir);
  if (const auto* x = a.get_if<DeletedNode>()) return step_deleted_node(doc, *x, dir);
  if (const auto* x = a.get_if<OpenedGroupSession>()) return step_opened_group_session(doc, *x, dir);
  if (const auto* x = a.get_if<ClosedGroupSession>()) return step_closed_group_session(doc, *x, dir);
  return std::nullopt;
}

}  // namespace zuv::kernel
