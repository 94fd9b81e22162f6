// The undo and redo of moving and copying nodes and of the model transforms (objects moved by one
// transform, the model rescaled, the axes moved).
#include <algorithm>

#include "kernel/document/annotations.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/solid_ops.hpp"

namespace zuv::kernel {

namespace {

// Undo passes true and redo false. The records stay in their slots, so the ids held by the action
// remain usable in both directions.
void set_copies_deleted(Document& d, const std::vector<ObjectId>& objects, const std::vector<GroupId>& groups,
                        const std::vector<InstanceId>& instances, bool deleted) {
  for (ObjectId o : objects) DocumentEdit::of(d).objects.at_mut(o).deleted = deleted;
  for (GroupId g : groups) DocumentEdit::of(d).groups.at_mut(g).deleted = deleted;
  for (InstanceId i : instances) DocumentEdit::of(d).instances.at_mut(i).deleted = deleted;
}

// Takes the node out of the member list and leaves the order of the others as it was.
void remove_from_parent(Document& d, GroupId parent, const NodeId& node) {
  std::erase(DocumentEdit::of(d).groups.at_mut(parent).members, node);
}

// Counterpart of `remove_from_parent` for redo; the node becomes the last member.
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
  // Works on a copy, because the recorded shape is needed unchanged for the next undo or redo.
  auto moved = std::make_shared<Shape>(*before);
  // The move itself happens inside the macro's argument, so `ZUV_INVARIANT` has to evaluate it in
  // every build.
  ZUV_INVARIANT(moved->apply_transform(t).has_value(), refusal);
  return moved;
}

// A guide moved by a scale: a point moves, a line moves its origin and keeps its direction.
Guide rescaled_guide(const Guide& g, const Transform& t) {
  // Scaling by a positive factor does not turn a line. Doubling about the zero point takes a line
  // with origin (1, 0, 0) and direction (0, 0, 1) to origin (2, 0, 0) with the same direction.
  if (const auto* p = std::get_if<GuidePoint>(&g)) return GuidePoint{t.apply_point(p->position)};
  const auto& line = std::get<GuideLine>(g);
  return GuideLine{t.apply_point(line.origin), line.direction};
}

// Keeps the order of first appearance and searches linearly.
template <class K>
void add_once(std::vector<K>& v, const K& k) {
  if (std::find(v.begin(), v.end(), k) == v.end()) v.push_back(k);
}

}  // namespace

// ---- Undo and redo ------------------------------------------------------------------------------

std::optional<DocChange> Document::undo_transform_record(const DocAction& a) {
  using namespace action;
  // Undo puts the recorded shapes and poses back instead of applying an inverse transform, so no
  // rounding creeps in.
  if (const auto* x = a.get_if<TransformedSelection>()) {
    DocChange c;
    for (const auto& [o, before] : x->objects) {
      // `set_object` is given existing slots here; deleted objects keep theirs, so a missing one
      // means the record does not belong to this document.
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
    // False selects the annotation anchors from before the edit; redo passes true for those after
    // it.
    restore_reanchors(x->reanchors, false);
    return c;
  }
  if (const auto* x = a.get_if<CopiedNode>()) {
    // Undoing a copy deletes nothing for good: the copies are flagged and the top node leaves its
    // parent group. Without a parent there is no member list to mend.
    set_copies_deleted(*this, x->objects, x->groups, x->instances, true);
    if (x->parent) remove_from_parent(*this, *x->parent, x->top);
    return copies_change(CreatedNodes{x->objects, x->groups, x->instances}, {x->parent});
  }
  if (const auto* x = a.get_if<CopiedNodes>()) {
    set_copies_deleted(*this, x->objects, x->groups, x->instances, true);
    // Holds one entry per top node, including empty ones for nodes without a parent group, and
    // repeats a group that received several.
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
  // No value means the action is of a kind not handled here, which differs from an empty change:
  // that one says the step was done.
  return std::nullopt;
}

// One function serves both directions: `forward` rebuilds the edited state from the recorded one,
// and otherwise the recorded state is put back as it is.
std::optional<DocChange> Document::step_model_transform_record(const DocAction& a, bool forward) {
  using namespace action;
  if (const auto* x = a.get_if<TransformedObjects>()) {
    DocChange c;
    for (const auto& [o, before] : x->objects) {
      ZUV_INVARIANT(objects.contains(o), "object slots are never removed");
      set_object(o, forward ? replayed(before, x->transform, kReapplyFailed) : before);
      c.objects.push_back(o);
    }
    // Objects inside a definition also affect that definition and its instances. `add_once` keeps
    // a definition from being listed twice when two of its objects moved.
    for (const auto& [o, before] : x->objects) {
      const OwnerPair owner = def_owner_change(o);
      for (ComponentId d : owner.components) add_once(c.components, d);
      for (InstanceId i : owner.instances) add_once(c.instances, i);
    }
    restore_reanchors(x->reanchors, forward);
    return c;
  }
  if (const auto* x = a.get_if<RescaledModel>()) {
    // The record stores the factor and pivot, so the transform is derived again here; the backward
    // step does not apply it.
    const Transform t = rescale_transform(x->factor, x->pivot);
    DocChange c;
    // The recorded origin is the one before scaling, and it is absent when the edit left the axes
    // alone. Only the origin changes.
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
      // The pose comes first and the scale second. With a pose shifting by 3 along x and a
      // doubling about zero, a definition point at x = 1 goes to 4 and then 8; the other order
      // would give 5.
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

// Mirror of `undo_transform_record` for the same four kinds of action; the model transforms go
// through `step_model_transform_record` in both directions.
std::optional<DocChange> Document::redo_transform_record(const DocAction& a) {
  using namespace action;
  if (const auto* x = a.get_if<TransformedSelection>()) {
    // From the recorded snapshots, never from the current state: undo and redo cannot drift.
    DocChange c;
    for (const auto& [o, before] : x->objects) {
      ZUV_INVARIANT(objects.contains(o), "object slots are never removed");
      // The recorded object is shared with the action, so the transform is applied to a copy.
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
      // Composed from the recorded pose, so repeated redo does not add up: a pose at x = 3 moved
      // by 2 lands at 5 each time, not at 7.
      instances.at_mut(i).pose = pose.then(x->transform);
      c.instances.push_back(i);
    }
    restore_reanchors(x->reanchors, true);
    return c;
  }
  if (const auto* x = a.get_if<CopiedNode>()) {
    set_copies_deleted(*this, x->objects, x->groups, x->instances, false);
    // The parent gets the node back after the flags are cleared, so the group does not list a
    // deleted copy in between.
    if (x->parent) append_to_parent(*this, *x->parent, x->top);
    return copies_change(CreatedNodes{x->objects, x->groups, x->instances}, {x->parent});
  }
  if (const auto* x = a.get_if<CopiedNodes>()) {
    set_copies_deleted(*this, x->objects, x->groups, x->instances, false);
    std::vector<std::optional<GroupId>> parents;
    // Goes through the top nodes in recorded order, so those sharing a parent keep their order
    // relative to each other.
    for (const auto& [top, parent] : x->tops) {
      if (parent) append_to_parent(*this, *parent, top);
      parents.push_back(parent);
    }
    return copies_change(CreatedNodes{x->objects, x->groups, x->instances}, parents);
  }
  if (const auto* x = a.get_if<MovedInstance>()) {
    // Both poses of a moved instance are recorded, so neither direction computes anything.
    instances.at_mut(x->instance).pose = x->after;
    DocChange c;
    c.instances.push_back(x->instance);
    return c;
  }
  return std::nullopt;
}

}  // namespace zuv::kernel
