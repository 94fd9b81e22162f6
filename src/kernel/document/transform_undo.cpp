// The undo and redo of moving and copying nodes and of the model transforms (objects moved by one
// transform, the model rescaled, the axes moved).
#include <algorithm>

#include "kernel/base/append_once.hpp"
#include "kernel/document/annotations.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/document/undo_engine.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {

namespace {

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

}  // namespace

// ---- Undo and redo ------------------------------------------------------------------------------

namespace {

// Each recorded solid or sketch back to its snapshot (undo), or the snapshot moved by `t` (redo),
// its key listed in `out`.
template <class Key, class Shape>
void step_snapshots(Document& d, const std::vector<std::pair<Key, std::shared_ptr<const Shape>>>& snapshots,
                    const Transform& t, bool forward, const char* refusal, std::vector<Key>& out) {
  for (const auto& [k, before] : snapshots) {
    if constexpr (std::is_same_v<Key, ObjectId>) {
      ZUV_INVARIANT(DocumentEdit::of(d).objects.contains(k), "object slots are never removed");
      d.set_object(k, forward ? replayed(before, t, refusal) : before);
    } else {
      ZUV_INVARIANT(DocumentEdit::of(d).sketches.contains(k), "sketch slots are never removed");
      d.set_sketch(k, forward ? replayed(before, t, refusal) : before);
    }
    out.push_back(k);
  }
}

// Back to the recorded snapshots, or the snapshots moved again: from the record, never from the
// current state, so undo and redo cannot drift.
DocChange step_transformed_selection(Document& d, const action::TransformedSelection& x, Direction dir) {
  DocumentStores& s = DocumentEdit::of(d);
  const bool forward = dir == Direction::Redo;
  DocChange c;
  step_snapshots(d, x.objects, x.transform, forward, kReapplyFailed, c.objects);
  step_snapshots(d, x.sketches, x.transform, forward, kReapplyFailed, c.sketches);
  for (const auto& [i, pose] : x.instances) {
    s.instances.at_mut(i).pose = forward ? pose.then(x.transform) : pose;
    c.instances.push_back(i);
  }
  restore_reanchors(d, x.reanchors, forward);
  return c;
}

// The copies shown again and listed in their parents (redo), or hidden and taken out (undo).
DocChange step_copies(Document& d, const CreatedNodes& made,
                      const std::vector<std::pair<NodeId, std::optional<GroupId>>>& tops, Direction dir) {
  const bool forward = dir == Direction::Redo;
  set_copies_deleted(d, made.objects, made.groups, made.instances, !forward);
  std::vector<std::optional<GroupId>> parents;
  for (const auto& [top, parent] : tops) {
    if (parent) {
      if (forward)
        append_to_parent(d, *parent, top);
      else
        remove_from_parent(d, *parent, top);
    }
    parents.push_back(parent);
  }
  return copies_change(made, parents);
}

DocChange step_transformed_objects(Document& d, const action::TransformedObjects& x, Direction dir) {
  const bool forward = dir == Direction::Redo;
  DocChange c;
  step_snapshots(d, x.objects, x.transform, forward, kReapplyFailed, c.objects);
  for (const auto& [o, before] : x.objects) {
    const OwnerPair owner = d.def_owner_change(o);
    for (ComponentId def : owner.components) append_once(c.components, def);
    for (InstanceId i : owner.instances) append_once(c.instances, i);
  }
  restore_reanchors(d, x.reanchors, forward);
  return c;
}

DocChange step_rescaled_model(Document& d, const action::RescaledModel& x, Direction dir) {
  DocumentStores& s = DocumentEdit::of(d);
  const bool forward = dir == Direction::Redo;
  const Transform t = rescale_transform(x.factor, x.pivot);
  DocChange c;
  if (x.axes_origin) s.axes.origin = forward ? t.apply_point(*x.axes_origin) : *x.axes_origin;
  step_snapshots(d, x.objects, t, forward, kRescaleFailed, c.objects);
  step_snapshots(d, x.sketches, t, forward, kRescaleFailed, c.sketches);
  for (const auto& [g, before] : x.guides) {
    s.guides.at_mut(g).guide = forward ? rescaled_guide(before, t) : before;
    c.guides.push_back(g);
  }
  for (const auto& [i, pose] : x.instances) {
    s.instances.at_mut(i).pose = forward ? pose.then(t) : pose;
    c.instances.push_back(i);
  }
  return c;
}

}  // namespace

std::optional<DocChange> step_transform_record(Document& doc, const DocAction& a, Direction dir) {
  using namespace action;
  const bool forward = dir == Direction::Redo;
  if (const auto* x = a.get_if<TransformedSelection>()) return step_transformed_selection(doc, *x, dir);
  if (const auto* x = a.get_if<CopiedNode>())
    return step_copies(doc, CreatedNodes{x->objects, x->groups, x->instances}, {{x->top, x->parent}}, dir);
  if (const auto* x = a.get_if<CopiedNodes>())
    return step_copies(doc, CreatedNodes{x->objects, x->groups, x->instances}, x->tops, dir);
  if (const auto* x = a.get_if<MovedInstance>()) {
    DocumentEdit::of(doc).instances.at_mut(x->instance).pose = forward ? x->after : x->before;
    DocChange c;
    c.instances.push_back(x->instance);
    return c;
  }
  if (const auto* x = a.get_if<TransformedObjects>()) return step_transformed_objects(doc, *x, dir);
  if (const auto* x = a.get_if<RescaledModel>()) return step_rescaled_model(doc, *x, dir);
  if (const auto* x = a.get_if<MovedAxes>()) {
    // The frame is no entity: nothing to report although the axes moved.
    DocumentEdit::of(doc).axes = forward ? x->after : x->before;
    return DocChange{};
  }
  return std::nullopt;
}

}  // namespace zuv::kernel
