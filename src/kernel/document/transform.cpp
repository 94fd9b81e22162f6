// Moving a selection of scene nodes by one transform, copying nodes once or as an array, and
// carrying anchored annotations along.
#include <algorithm>
#include <set>

#include "kernel/document/solid_ops.hpp"

#include "kernel/base/append_once.hpp"
#include "kernel/document/annotations.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {

namespace {

/// Removes records a failed copy created, with their stable ids and attributes.
void discard_created(Document& d, const CreatedNodes& made) {
  auto drop = [&](const EntityRef& e) {
    // The namespace names are copied out first, since removing a namespace changes the map being
    // read.
    if (const AttrNamespaces* dicts = d.attrs_of(AttrTarget::of(e))) {
      std::vector<std::string> names;
      for (const auto& [ns, keys] : *dicts) names.push_back(ns);
      for (const auto& ns : names) (void)d.apply_attr_remove(AttrTarget::of(e), ns, std::nullopt);
    }
    d.remove_sid(e);
  };
  // Works only while no parent group lists the copies: member lists are not touched here, so a
  // copy already attached would leave a dangling member behind.
  for (ObjectId o : made.objects) {
    drop(o);
    (void)DocumentEdit::of(d).objects.remove(o);
  }
  for (GroupId g : made.groups) {
    drop(g);
    (void)DocumentEdit::of(d).groups.remove(g);
  }
  for (InstanceId i : made.instances) {
    drop(i);
    (void)DocumentEdit::of(d).instances.remove(i);
  }
}

void append_created(CreatedNodes& into, const CreatedNodes& from) {
  into.objects.insert(into.objects.end(), from.objects.begin(), from.objects.end());
  into.groups.insert(into.groups.end(), from.groups.begin(), from.groups.end());
  into.instances.insert(into.instances.end(), from.instances.begin(), from.instances.end());
}

}  // namespace

// A parent group is reported as changed because its member list grew. It is listed once however
// many copies it received, and copies without a parent add nothing.
DocChange copies_change(const CreatedNodes& made, const std::vector<std::optional<GroupId>>& parents) {
  DocChange c;
  c.objects = made.objects;
  c.groups = made.groups;
  c.instances = made.instances;
  for (const auto& p : parents)
    if (p) append_once(c.groups, *p);
  return c;
}

// ---- Moving --------------------------------------------------------------------------------------

std::expected<DocChange, DocumentError> transform_selection(Document& doc, const std::vector<NodeId>& selection,
                                                            const Transform& t) {
  // A transform that cannot be inverted is refused before anything moves.
  if (auto inv = t.inverse(); !inv) return std::unexpected(DocumentError::transform(inv.error()));
  for (const NodeId& n : selection)
    if (!doc.node_in_world(n)) return std::unexpected(Document::unknown_node(n));

  std::vector<ObjectId> leaf_objects;
  std::vector<InstanceId> leaf_instances;
  {
    // A selection may hold a group and also something inside it. The sets let each leaf through
    // once, so it is not moved twice.
    std::set<ObjectId> seen_o;
    std::set<InstanceId> seen_i;
    for (const NodeId& n : selection) {
      for (ObjectId o : doc.leaf_objects_under(n)) append_once(leaf_objects, seen_o, o);
      for (InstanceId i : doc.leaf_instances_under(n)) append_once(leaf_instances, seen_i, i);
    }
  }
  // Also refuses a selection made up of groups that hold no objects or instances.
  if (leaf_objects.empty() && leaf_instances.empty()) return std::unexpected(DocErrorKind::EmptySelection);

  action::TransformedSelection rec;
  rec.transform = t;
  rec.objects.reserve(leaf_objects.size());
  // All snapshots are taken before the first solid changes; they serve both the rollback below and
  // the undo record.
  for (ObjectId o : leaf_objects) rec.objects.emplace_back(o, doc.object_ptr(o));
  for (std::size_t k = 0; k < rec.objects.size(); ++k) {
    // The transform is applied to a copy, so the snapshot stays intact and a failing solid never
    // reaches the document. If the third solid fails, k is 2 and only solids 0 and 1 need
    // restoring.
    auto moved = std::make_shared<Object>(*rec.objects[k].second);
    if (auto r = moved->apply_transform(t); !r) {
      // Put the solids moved so far back exactly as they were (their snapshots).
      for (std::size_t j = 0; j < k; ++j) doc.set_object(rec.objects[j].first, rec.objects[j].second);
      return std::unexpected(DocumentError::transform(r.error()));
    }
    doc.set_object(rec.objects[k].first, std::move(moved));
  }
  // Instances follow the solids because changing a pose has no failure path here, so the rollback
  // above never has to restore one.
  for (InstanceId i : leaf_instances) {
    InstanceRecord& r = DocumentEdit::of(doc).instances.at_mut(i);
    // The old pose is recorded before it is overwritten.
    rec.instances.emplace_back(i, r.pose);
    r.pose = r.pose.then(t);
  }

  // Groups get no transform written here; they are gathered so that annotations are carried with
  // them and the change reports them.
  std::vector<GroupId> moved_groups;
  {
    std::set<GroupId> seen_g;
    for (const NodeId& n : selection) {
      if (!std::holds_alternative<GroupId>(n)) continue;
      std::vector<GroupId> nested;
      doc.collect_groups(n, nested);
      for (GroupId g : nested) append_once(moved_groups, seen_g, g);
    }
  }
  // Must be filled before the lists are moved into the change below, which empties them.
  std::set<NodeId> moved(leaf_objects.begin(), leaf_objects.end());
  moved.insert(leaf_instances.begin(), leaf_instances.end());
  moved.insert(moved_groups.begin(), moved_groups.end());
  rec.reanchors = carry_annotations(doc, moved, t);

  DocChange c;
  c.objects = std::move(leaf_objects);
  c.groups = std::move(moved_groups);
  c.instances = std::move(leaf_instances);
  doc.record(DocAction{std::move(rec)});
  return c;
}

// ---- Copying ---------------------------------------------------------------------------------------

std::expected<std::pair<std::vector<NodeId>, DocChange>, DocumentError> duplicate_nodes_array(
    Document& doc, const std::vector<NodeId>& nodes, const Transform& t, std::uint32_t count) {
  ZUV_INVARIANT(count >= 1, "a copy request places at least one copy");
  const bool single = nodes.size() == 1 && count == 1;
  // One node copied once has its own order of checks and its own record type. Either way all
  // checks come before the first clone, and their order decides which error is reported when
  // several apply.
  if (single) {
    if (auto gate = explode_scope_node(doc, nodes.front()); !gate) return std::unexpected(gate.error());
    if (!doc.node_in_world(nodes.front())) return std::unexpected(Document::unknown_node(nodes.front()));
    if (auto inv = t.inverse(); !inv) return std::unexpected(DocumentError::transform(inv.error()));
  } else {
    if (nodes.empty()) return std::unexpected(DocErrorKind::EmptySelection);
    for (const NodeId& n : nodes)
      if (auto gate = explode_scope_node(doc, n); !gate) return std::unexpected(gate.error());
    // A set drops repeats, so a smaller size means some node was named twice.
    if (std::set<NodeId>(nodes.begin(), nodes.end()).size() != nodes.size())
      return std::unexpected(DocErrorKind::DuplicateMember);
    for (const NodeId& n : nodes)
      if (!doc.node_in_world(n)) return std::unexpected(Document::unknown_node(n));
    if (auto inv = t.inverse(); !inv) return std::unexpected(DocumentError::transform(inv.error()));
  }

  std::vector<std::optional<GroupId>> parents;
  parents.reserve(nodes.size());
  for (const NodeId& n : nodes) parents.push_back(doc.node_parent(n));

  CreatedNodes made;
  // Filled copy by copy: nodes a and b with a count of 2 give a1, b1, a2, b2. `top_parents` runs
  // in step with it, index for index.
  std::vector<NodeId> tops;
  std::vector<std::optional<GroupId>> top_parents;
  tops.reserve(nodes.size() * count);
  top_parents.reserve(nodes.size() * count);
  Transform tk = t;
  for (std::uint32_t k = 1; k <= count; ++k) {
    // The step accumulates while each clone starts from the original node: a shift by 5 with a
    // count of 3 places copies at 5, 10 and 15.
    if (k > 1) tk = tk.then(t);
    for (std::size_t j = 0; j < nodes.size(); ++j) {
      CreatedNodes one;
      auto copy = clone_subtree(doc, nodes[j], parents[j], tk, one);
      // Added before the result is checked, so whatever a failed clone reported in `one` is
      // discarded along with the earlier copies.
      append_created(made, one);
      if (!copy) {
        discard_created(doc, made);
        return std::unexpected(copy.error());
      }
      tops.push_back(*copy);
      top_parents.push_back(parents[j]);
    }
  }
  // Copies join their parents' member lists only once every clone has succeeded, which is why a
  // failure above needs no repair of those lists.
  for (std::size_t j = 0; j < tops.size(); ++j)
    if (top_parents[j]) DocumentEdit::of(doc).groups.at_mut(*top_parents[j]).members.push_back(tops[j]);

  // Taken before the lists in `made` are moved into the undo record.
  DocChange c = copies_change(made, top_parents);
  if (single) {
    doc.record(DocAction{action::CopiedNode{tops.front(), top_parents.front(), std::move(made.objects),
                                            std::move(made.groups), std::move(made.instances)}});
  } else {
    action::CopiedNodes rec;
    rec.tops.reserve(tops.size());
    for (std::size_t j = 0; j < tops.size(); ++j) rec.tops.emplace_back(tops[j], top_parents[j]);
    rec.objects = std::move(made.objects);
    rec.groups = std::move(made.groups);
    rec.instances = std::move(made.instances);
    doc.record(DocAction{std::move(rec)});
  }
  return std::pair{std::move(tops), std::move(c)};
}

}  // namespace zuv::kernel
