// Moving a selection of scene nodes by one transform, copying nodes once or as an array, carrying
// anchored annotations along, and the undo and redo of those edits.
#include <algorithm>
#include <set>

#include "kernel/document/annotations.hpp"
#include "kernel/document/document.hpp"

namespace zuv::kernel {

namespace {

/// Appends `k` unless `seen` already holds it (first occurrence wins, order kept).
template <class K>
void push_once(std::vector<K>& out, std::set<K>& seen, K k) {
  if (seen.insert(k).second) out.push_back(k);
}

/// Removes records a failed copy created, with their stable ids and attributes.
void discard_created(Document& d, const CreatedNodes& made) {
  auto drop = [&](const EntityRef& e) {
    if (const AttrNamespaces* dicts = d.attrs_of(AttrTarget::of(e))) {
      std::vector<std::string> names;
      for (const auto& [ns, keys] : *dicts) names.push_back(ns);
      for (const auto& ns : names) (void)d.apply_attr_remove(AttrTarget::of(e), ns, std::nullopt);
    }
    d.remove_sid(e);
  };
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

DocChange copies_change(const CreatedNodes& made, const std::vector<std::optional<GroupId>>& parents) {
  DocChange c;
  c.objects = made.objects;
  c.groups = made.groups;
  c.instances = made.instances;
  for (const auto& p : parents)
    if (p && std::find(c.groups.begin(), c.groups.end(), *p) == c.groups.end()) c.groups.push_back(*p);
  return c;
}

void set_copies_deleted(Document& d, const std::vector<ObjectId>& objects, const std::vector<GroupId>& groups,
                        const std::vector<InstanceId>& instances, bool deleted) {
  for (ObjectId o : objects) DocumentEdit::of(d).objects.at_mut(o).deleted = deleted;
  for (GroupId g : groups) DocumentEdit::of(d).groups.at_mut(g).deleted = deleted;
  for (InstanceId i : instances) DocumentEdit::of(d).instances.at_mut(i).deleted = deleted;
}

void remove_from_parent(Document& d, GroupId parent, const NodeId& node) {
  std::erase(DocumentEdit::of(d).groups.at_mut(parent).members, node);
}

void append_to_parent(Document& d, GroupId parent, const NodeId& node) {
  DocumentEdit::of(d).groups.at_mut(parent).members.push_back(node);
}

constexpr const char* kReapplyFailed =
    "re-applying the recorded pre-transform snapshot cannot fail: the same transform already applied once without "
    "refusing";
constexpr const char* kRescaleFailed =
    "re-scaling the recorded pre-scale snapshot cannot fail: the same positive finite factor already applied once "
    "without refusing";

// A recorded shape moved by `t` (a solid or a sketch). Always from the record, never from the
// current state, so redo after undo lands exactly where the edit did.
template <class Shape>
std::shared_ptr<const Shape> replayed(const std::shared_ptr<const Shape>& before, const Transform& t,
                                      const char* refusal) {
  auto moved = std::make_shared<Shape>(*before);
  ZUV_INVARIANT(moved->apply_transform(t).has_value(), refusal);
  return moved;
}

// A guide moved by a scale: a point moves, a line moves its origin and keeps its direction.
Guide rescaled_guide(const Guide& g, const Transform& t) {
  if (const auto* p = std::get_if<GuidePoint>(&g)) return GuidePoint{t.apply_point(p->position)};
  const auto& line = std::get<GuideLine>(g);
  return GuideLine{t.apply_point(line.origin), line.direction};
}

template <class K>
void push_once(std::vector<K>& v, const K& k) {
  if (std::find(v.begin(), v.end(), k) == v.end()) v.push_back(k);
}

}  // namespace

// ---- Moving --------------------------------------------------------------------------------------

std::expected<DocChange, DocumentError> Document::transform_selection(const std::vector<NodeId>& selection,
                                                                      const Transform& t) {
  if (auto inv = t.inverse(); !inv) return std::unexpected(DocumentError::transform(inv.error()));
  for (const NodeId& n : selection)
    if (!node_is_live(n)) return std::unexpected(unknown_node(n));

  std::vector<ObjectId> leaf_objects;
  std::vector<InstanceId> leaf_instances;
  {
    std::set<ObjectId> seen_o;
    std::set<InstanceId> seen_i;
    for (const NodeId& n : selection) {
      for (ObjectId o : leaf_objects_under(n)) push_once(leaf_objects, seen_o, o);
      for (InstanceId i : leaf_instances_under(n)) push_once(leaf_instances, seen_i, i);
    }
  }
  if (leaf_objects.empty() && leaf_instances.empty()) return std::unexpected(DocErrorKind::EmptySelection);

  action::TransformedSelection rec;
  rec.transform = t;
  rec.objects.reserve(leaf_objects.size());
  for (ObjectId o : leaf_objects) rec.objects.emplace_back(o, object_ptr(o));
  for (std::size_t k = 0; k < rec.objects.size(); ++k) {
    auto moved = std::make_shared<Object>(*rec.objects[k].second);
    if (auto r = moved->apply_transform(t); !r) {
      // Put the solids moved so far back exactly as they were (their snapshots).
      for (std::size_t j = 0; j < k; ++j) set_object(rec.objects[j].first, rec.objects[j].second);
      return std::unexpected(DocumentError::transform(r.error()));
    }
    set_object(rec.objects[k].first, std::move(moved));
  }
  for (InstanceId i : leaf_instances) {
    InstanceRecord& r = instances.at_mut(i);
    rec.instances.emplace_back(i, r.pose);
    r.pose = r.pose.then(t);
  }

  std::vector<GroupId> moved_groups;
  {
    std::set<GroupId> seen_g;
    for (const NodeId& n : selection) {
      if (!std::holds_alternative<GroupId>(n)) continue;
      std::vector<GroupId> nested;
      collect_groups(n, nested);
      for (GroupId g : nested) push_once(moved_groups, seen_g, g);
    }
  }
  std::set<NodeId> moved(leaf_objects.begin(), leaf_objects.end());
  moved.insert(leaf_instances.begin(), leaf_instances.end());
  moved.insert(moved_groups.begin(), moved_groups.end());
  rec.reanchors = carry_annotations(*this, moved, t);

  DocChange c;
  c.objects = std::move(leaf_objects);
  c.groups = std::move(moved_groups);
  c.instances = std::move(leaf_instances);
  record(DocAction{std::move(rec)});
  return c;
}

// ---- Copying ---------------------------------------------------------------------------------------

std::expected<std::pair<std::vector<NodeId>, DocChange>, DocumentError> Document::duplicate_nodes_array(
    const std::vector<NodeId>& nodes, const Transform& t, std::uint32_t count) {
  ZUV_INVARIANT(count >= 1, "a copy request places at least one copy");
  const bool single = nodes.size() == 1 && count == 1;
  if (single) {
    if (auto gate = explode_scope_node(nodes.front()); !gate) return std::unexpected(gate.error());
    if (!node_is_live(nodes.front())) return std::unexpected(unknown_node(nodes.front()));
    if (auto inv = t.inverse(); !inv) return std::unexpected(DocumentError::transform(inv.error()));
  } else {
    if (nodes.empty()) return std::unexpected(DocErrorKind::EmptySelection);
    for (const NodeId& n : nodes)
      if (auto gate = explode_scope_node(n); !gate) return std::unexpected(gate.error());
    if (std::set<NodeId>(nodes.begin(), nodes.end()).size() != nodes.size())
      return std::unexpected(DocErrorKind::DuplicateMember);
    for (const NodeId& n : nodes)
      if (!node_is_live(n)) return std::unexpected(unknown_node(n));
    if (auto inv = t.inverse(); !inv) return std::unexpected(DocumentError::transform(inv.error()));
  }

  std::vector<std::optional<GroupId>> parents;
  parents.reserve(nodes.size());
  for (const NodeId& n : nodes) parents.push_back(node_parent(n));

  CreatedNodes made;
  std::vector<NodeId> tops;
  std::vector<std::optional<GroupId>> top_parents;
  tops.reserve(nodes.size() * count);
  top_parents.reserve(nodes.size() * count);
  Transform tk = t;
  for (std::uint32_t k = 1; k <= count; ++k) {
    if (k > 1) tk = tk.then(t);
    for (std::size_t j = 0; j < nodes.size(); ++j) {
      CreatedNodes one;
      auto copy = clone_subtree(nodes[j], parents[j], tk, one);
      append_created(made, one);
      if (!copy) {
        discard_created(*this, made);
        return std::unexpected(copy.error());
      }
      tops.push_back(*copy);
      top_parents.push_back(parents[j]);
    }
  }
  for (std::size_t j = 0; j < tops.size(); ++j)
    if (top_parents[j]) append_to_parent(*this, *top_parents[j], tops[j]);

  DocChange c = copies_change(made, top_parents);
  if (single) {
    record(DocAction{action::CopiedNode{tops.front(), top_parents.front(), std::move(made.objects),
                                        std::move(made.groups), std::move(made.instances)}});
  } else {
    action::CopiedNodes rec;
    rec.tops.reserve(tops.size());
    for (std::size_t j = 0; j < tops.size(); ++j) rec.tops.emplace_back(tops[j], top_parents[j]);
    rec.objects = std::move(made.objects);
    rec.groups = std::move(made.groups);
    rec.instances = std::move(made.instances);
    record(DocAction{std::move(rec)});
  }
  return std::pair{std::move(tops), std::move(c)};
}

// ---- Undo and redo ------------------------------------------------------------------------------

std::optional<DocChange> Document::undo_transform_record(const DocAction& a) {
  using namespace action;
  if (const auto* x = a.get_if<TransformedSelection>()) {
    DocChange c;
    for (const auto& [o, before] : x->objects) {
      ZUV_INVARIANT(objects.contains(o), "object slots are never removed");
      set_object(o, before);
      c.objects.push_back(o);
    }
    for (const auto& [s, before] : x->sketches) {
      ZUV_INVARIANT(sketches.contains(s), "sketch slots are never removed");
      set_sketch(s, before);
      c.sketches.push_back(s);
    }
    for (const auto& [i, pose] : x->instances) {
      instances.at_mut(i).pose = pose;
      c.instances.push_back(i);
    }
    restore_reanchors(x->reanchors, false);
    return c;
  }
  if (const auto* x = a.get_if<CopiedNode>()) {
    set_copies_deleted(*this, x->objects, x->groups, x->instances, true);
    if (x->parent) remove_from_parent(*this, *x->parent, x->top);
    return copies_change(CreatedNodes{x->objects, x->groups, x->instances}, {x->parent});
  }
  if (const auto* x = a.get_if<CopiedNodes>()) {
    set_copies_deleted(*this, x->objects, x->groups, x->instances, true);
    std::vector<std::optional<GroupId>> parents;
    for (const auto& [top, parent] : x->tops) {
      if (parent) remove_from_parent(*this, *parent, top);
      parents.push_back(parent);
    }
    return copies_change(CreatedNodes{x->objects, x->groups, x->instances}, parents);
  }
  if (const auto* x = a.get_if<MovedInstance>()) {
    instances.at_mut(x->instance).pose = x->before;
    DocChange c;
    c.instances.push_back(x->instance);
    return c;
  }
  return std::nullopt;
}

std::optional<DocChange> Document::step_model_transform_record(const DocAction& a, bool forward) {
  using namespace action;
  if (const auto* x = a.get_if<TransformedObjects>()) {
    DocChange c;
    for (const auto& [o, before] : x->objects) {
      ZUV_INVARIANT(objects.contains(o), "object slots are never removed");
      set_object(o, forward ? replayed(before, x->transform, kReapplyFailed) : before);
      c.objects.push_back(o);
    }
    for (const auto& [o, before] : x->objects) {
      const OwnerPair owner = def_owner_change(o);
      for (ComponentId d : owner.components) push_once(c.components, d);
      for (InstanceId i : owner.instances) push_once(c.instances, i);
    }
    restore_reanchors(x->reanchors, forward);
    return c;
  }
  if (const auto* x = a.get_if<RescaledModel>()) {
    const Transform t = rescale_transform(x->factor, x->pivot);
    DocChange c;
    if (x->axes_origin) axes.origin = forward ? t.apply_point(*x->axes_origin) : *x->axes_origin;
    for (const auto& [o, before] : x->objects) {
      ZUV_INVARIANT(objects.contains(o), "object slots are never removed");
      set_object(o, forward ? replayed(before, t, kRescaleFailed) : before);
      c.objects.push_back(o);
    }
    for (const auto& [s, before] : x->sketches) {
      ZUV_INVARIANT(sketches.contains(s), "sketch slots are never removed");
      set_sketch(s, forward ? replayed(before, t, kRescaleFailed) : before);
      c.sketches.push_back(s);
    }
    for (const auto& [g, before] : x->guides) {
      guides.at_mut(g).guide = forward ? rescaled_guide(before, t) : before;
      c.guides.push_back(g);
    }
    for (const auto& [i, pose] : x->instances) {
      instances.at_mut(i).pose = forward ? pose.then(t) : pose;
      c.instances.push_back(i);
    }
    return c;
  }
  if (const auto* x = a.get_if<MovedAxes>()) {
    // The frame is no entity: nothing to report although the axes moved.
    axes = forward ? x->after : x->before;
    return DocChange{};
  }
  return std::nullopt;
}

std::optional<DocChange> Document::redo_transform_record(const DocAction& a) {
  using namespace action;
  if (const auto* x = a.get_if<TransformedSelection>()) {
    // From the recorded snapshots, never from the current state: undo and redo cannot drift.
    DocChange c;
    for (const auto& [o, before] : x->objects) {
      ZUV_INVARIANT(objects.contains(o), "object slots are never removed");
      auto moved = std::make_shared<Object>(*before);
      ZUV_INVARIANT(moved->apply_transform(x->transform).has_value(), kReapplyFailed);
      set_object(o, std::move(moved));
      c.objects.push_back(o);
    }
    for (const auto& [s, before] : x->sketches) {
      ZUV_INVARIANT(sketches.contains(s), "sketch slots are never removed");
      auto moved = std::make_shared<Sketch>(*before);
      ZUV_INVARIANT(moved->apply_transform(x->transform).has_value(), kReapplyFailed);
      set_sketch(s, std::move(moved));
      c.sketches.push_back(s);
    }
    for (const auto& [i, pose] : x->instances) {
      instances.at_mut(i).pose = pose.then(x->transform);
      c.instances.push_back(i);
    }
    restore_reanchors(x->reanchors, true);
    return c;
  }
  if (const auto* x = a.get_if<CopiedNode>()) {
    set_copies_deleted(*this, x->objects, x->groups, x->instances, false);
    if (x->parent) append_to_parent(*this, *x->parent, x->top);
    return copies_change(CreatedNodes{x->objects, x->groups, x->instances}, {x->parent});
  }
  if (const auto* x = a.get_if<CopiedNodes>()) {
    set_copies_deleted(*this, x->objects, x->groups, x->instances, false);
    std::vector<std::optional<GroupId>> parents;
    for (const auto& [top, parent] : x->tops) {
      if (parent) append_to_parent(*this, *parent, top);
      parents.push_back(parent);
    }
    return copies_change(CreatedNodes{x->objects, x->groups, x->instances}, parents);
  }
  if (const auto* x = a.get_if<MovedInstance>()) {
    instances.at_mut(x->instance).pose = x->after;
    DocChange c;
    c.instances.push_back(x->instance);
    return c;
  }
  return std::nullopt;
}

}  // namespace zuv::kernel
