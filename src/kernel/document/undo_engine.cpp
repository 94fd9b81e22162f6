// Undo and redo: one step of the history in either direction, compound records, and the arms of
// the sketch, solid, attribute and import records, each kind's edit stated both ways.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/document/components.hpp"
#include "kernel/document/boolean_error.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/undo_engine.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {

namespace {

using Result = std::expected<DocChange, DocumentError>;

bool forward(Direction dir) { return dir == Direction::Redo; }

DocChange sketch_change(const Document& d, SketchId s, bool widen) {
  DocChange c;
  c.sketches.push_back(s);
  if (widen) {
    auto owner = d.def_sketch_owner_change(s);
    c.components = std::move(owner.components);
    c.instances = std::move(owner.instances);
  }
  return c;
}

// The sketch a record names; sketch records are never removed.
const Sketch& recorded_sketch(const Document& d, SketchId s) {
  const Sketch* sk = d.sketch(s);
  ZUV_INVARIANT(sk != nullptr, "sketch slots are never removed");
  return *sk;
}

// Adds the sketch to the consumed set, or takes it out.
void set_consumed(Document& d, SketchId s, bool consumed) {
  if (consumed)
    DocumentEdit::of(d).consumed_sketches.insert(s);
  else
    DocumentEdit::of(d).consumed_sketches.erase(s);
}

// The owners of an object's definition, widening a change.
void widen_by_owner(const Document& d, ObjectId o, DocChange& c) {
  auto owner = d.def_owner_change(o);
  c.components = std::move(owner.components);
  c.instances = std::move(owner.instances);
}

// A step that takes solids away and brings others back does it in two rounds, `each(true)` setting
// the records it retires and `each(false)` those it revives: the solid let go of first leaves its
// room to the one unpacked after it, which is about its size (a solid and the one an operation
// made of it), where unpacking first would hold both at once and take fresh memory.
template <class F>
void retire_then_revive(F&& each) {
  each(true);
  each(false);
}

// ---- Attributes ----------------------------------------------------------------------------------

DocChange step_attribute(Document& d, const action::SetAttribute& x, Direction dir) {
  if (forward(dir))
    (void)d.apply_attr_set(x.target, x.ns, x.key, x.value);
  else if (x.previous)
    (void)d.apply_attr_set(x.target, x.ns, x.key, *x.previous);
  else
    (void)d.apply_attr_remove(x.target, x.ns, x.key);
  return DocChange{};
}

DocChange step_attributes_deleted(Document& d, const action::DeletedAttributes& x, Direction dir) {
  if (!forward(dir))
    d.apply_attr_restore(x.target, x.ns, x.removed);
  else if (x.whole_namespace)
    (void)d.apply_attr_remove(x.target, x.ns, std::nullopt);
  else
    for (const auto& [k, v] : x.removed) (void)d.apply_attr_remove(x.target, x.ns, k);
  return DocChange{};
}

// ---- Sketches --------------------------------------------------------------------------------------

// A region commit flags its object deleted without packing it; a record brought back live is
// unpacked when a compound's settling packed it.
void set_created(ObjectRecord& r, ObjectId o, bool deleted, const HeldSolids* held) {
  if (deleted || (held && held->holds(o)))
    r.deleted = deleted;
  else
    r.revive();
}

// A region commit: the outline taken out of the sketch (redo) or drawn again (undo), the solid
// shown or hidden in its group, the object it replaced hidden or shown, the anchors moved.
Result step_created_object(Document& d, const action::CreatedObject& x, Direction dir, ActionPtr& push_back,
                           const HeldSolids* held) {
  DocumentStores& s = DocumentEdit::of(d);
  bool consumed = x.consumed;
  if (forward(dir)) {
    // The edges the undo drew again are found by their end positions, whatever their keys.
    auto sk = s.sketch_aliases.remove(x.sketch, recorded_sketch(d, x.sketch), *x.scaffolding, x.sketch_change.get());
    consumed = !sk->has_edges();
    d.set_sketch(x.sketch, std::move(sk));
    if (consumed) s.consumed_sketches.insert(x.sketch);
  } else {
    // The outline is drawn again, so its edges and regions come back under new keys.
    auto sk = s.sketch_aliases.restore(x.sketch, recorded_sketch(d, x.sketch), *x.scaffolding, x.sketch_change.get());
    if (!sk) return std::unexpected(DocumentError::sketch(sk.error()));
    d.set_sketch(x.sketch, std::move(*sk));
    if (x.consumed) s.consumed_sketches.erase(x.sketch);
  }
  DocChange c;
  c.objects.push_back(x.object);
  if (auto* r = s.objects.get_mut(x.object)) {
    set_created(*r, x.object, !forward(dir), held);
    if (r->in_world()) {
      if (auto parent = r->parent(); parent && s.groups.contains(*parent)) {
        auto& m = s.groups.at_mut(*parent).members;
        const bool listed = std::find(m.begin(), m.end(), NodeId{x.object}) != m.end();
        if (!forward(dir)) {
          std::erase(m, NodeId{x.object});
          c.groups.push_back(*parent);
        } else if (!listed) {
          m.emplace_back(x.object);
          c.groups.push_back(*parent);
        }
      }
    }
  }
  if (x.replaced) {
    set_created(s.objects.at_mut(*x.replaced), *x.replaced, forward(dir), held);
    c.objects.push_back(*x.replaced);
  }
  widen_by_owner(d, x.object, c);
  for (const auto& ra : x.reanchors) {
    auto& ann = s.annotations.at_mut(ra.annotation);
    ann.annotation = forward(dir) ? ra.after : ra.before;
    ann.detached = forward(dir) ? ra.detached_after : ra.detached_before;
  }
  c.sketches.push_back(x.sketch);
  if (consumed != x.consumed) {
    action::CreatedObject rebuilt = x;
    rebuilt.consumed = consumed;
    push_back = std::make_shared<const DocAction>(std::move(rebuilt));
  }
  return c;
}

// A transformed sketch (or one island of it): back to the snapshot, or the snapshot moved again.
template <class X, class Apply>
DocChange step_transformed_sketch(Document& d, const X& x, Direction dir, Apply&& apply) {
  ZUV_INVARIANT(DocumentEdit::of(d).sketches.contains(x.sketch), "sketch slots are never removed");
  if (!forward(dir)) {
    d.set_sketch(x.sketch, x.before);
  } else {
    auto sk = std::make_shared<Sketch>(*x.before);
    ZUV_INVARIANT(apply(*sk).has_value(),
                  "re-applying the recorded pre-transform snapshot cannot fail: the same transform already "
                  "applied once without refusing");
    d.set_sketch(x.sketch, std::move(sk));
  }
  return sketch_change(d, x.sketch, true);
}

Result step_detached_island(Document& d, const action::DetachedSketchIsland& x, Direction dir) {
  DocumentStores& s = DocumentEdit::of(d);
  const Sketch& now = recorded_sketch(d, x.source);
  if (forward(dir)) {
    d.set_sketch(x.source, s.sketch_aliases.remove(x.source, now, *x.scaffolding, nullptr));
  } else {
    auto sk = s.sketch_aliases.restore(x.source, now, *x.scaffolding, nullptr);
    if (!sk) return std::unexpected(DocumentError::sketch(sk.error()));
    d.set_sketch(x.source, std::move(*sk));
  }
  set_consumed(d, x.detached, !forward(dir));
  DocChange c = sketch_change(d, x.source, true);
  c.sketches.push_back(x.detached);
  return c;
}

DocChange step_moved_vertex(Document& d, const action::MovedSketchVertex& x, Direction dir) {
  auto sk = std::make_shared<Sketch>(recorded_sketch(d, x.sketch));
  ZUV_INVARIANT(sk->move_vertex(x.vertex, forward(dir) ? x.to : x.from).has_value(),
                forward(dir) ? "forward of a validated vertex move must re-apply"
                             : "reverse of a validated vertex move must re-apply");
  d.set_sketch(x.sketch, std::move(sk));
  return sketch_change(d, x.sketch, false);
}

DocChange step_gesture(Document& d, const action::SketchGesture& x, Direction dir) {
  // The sketch the gesture began on (undo) or left (redo), exactly; it cannot fail.
  if (const Sketch* now = d.sketch(x.sketch))
    d.set_sketch(x.sketch, DocumentEdit::of(d).sketch_aliases.step(x.sketch, *now, *x.change, forward(dir)));
  if (x.began_fresh) set_consumed(d, x.sketch, !forward(dir));
  return sketch_change(d, x.sketch, true);
}

// ---- Names and import ------------------------------------------------------------------------------

DocChange step_imported(Document& d, const action::ImportedScene& x, Direction dir) {
  DocumentStores& s = DocumentEdit::of(d);
  // Undo unregisters the paths but keeps their stable ids and attributes: an id handed out for
  // one of them stays its id, whether the path is registered again by redo or by a tag command.
  for (const auto& [path, hidden] : x.tags) {
    if (forward(dir))
      d.register_tag(path, hidden);
    else
      s.tags.erase(path);
  }
  // Keys that no longer resolve are skipped.
  const bool deleted = !forward(dir);
  for (ObjectId o : x.objects)
    if (auto* r = s.objects.get_mut(o)) r->deleted = deleted;
  for (ComponentId c : x.definitions)
    if (auto* r = s.components.get_mut(c)) r->deleted = deleted;
  for (InstanceId i : x.instances)
    if (auto* r = s.instances.get_mut(i)) r->deleted = deleted;
  for (GroupId g : x.groups)
    if (auto* r = s.groups.get_mut(g)) r->deleted = deleted;
  for (GuideId g : x.guides)
    if (auto* r = s.guides.get_mut(g)) r->deleted = deleted;
  for (SketchId k : x.sketches) set_consumed(d, k, deleted);
  DocChange c;
  c.objects = x.objects;
  c.sketches = x.sketches;
  c.groups = x.groups;
  c.instances = x.instances;
  c.components = x.definitions;
  c.guides = x.guides;
  return c;
}

// ---- Solids ------------------------------------------------------------------------------------------

Result step_object_op(Document& d, ObjectId o, std::optional<ComponentId> def, Direction dir) {
  if (auto r = step_object_history(d, o, dir); !r) return std::unexpected(r.error());
  DocChange c;
  c.objects.push_back(o);
  if (def) {
    c.components.push_back(*def);
    c.instances = placing_instances(d, *def);
  }
  return c;
}

DocChange step_combined_nodes(Document& d, const action::CombinedNodes& x, Direction dir, const HeldSolids* held) {
  DocumentStores& s = DocumentEdit::of(d);
  const bool applied = forward(dir);
  for (const NodeId& n : x.operands)
    if (!std::holds_alternative<ObjectId>(n)) set_node_deleted(d, n, applied);
  if (x.group) s.groups.at_mut(*x.group).deleted = !applied;
  // Operands and results both go packed while deleted (`ObjectRecord::retire`).
  retire_then_revive([&](bool retiring) {
    for (const NodeId& n : x.operands)
      if (const auto* o = std::get_if<ObjectId>(&n); o && applied == retiring)
        set_retired(s.objects.at_mut(*o), *o, applied, held);
    if (!applied == retiring)
      for (ObjectId o : x.results) set_retired(s.objects.at_mut(o), o, !applied, held);
  });
  restore_reanchors(d, x.reanchors, applied);
  return boolean_nodes_change(x.operands, x.results, x.group);
}

// Source, positive and negative, widened by the source's definition.
DocChange step_sliced(Document& d, const action::SlicedObject& x, Direction dir, const HeldSolids* held) {
  DocumentStores& s = DocumentEdit::of(d);
  const bool applied = forward(dir);
  retire_then_revive([&](bool retiring) {
    if (applied == retiring) set_retired(s.objects.at_mut(x.source), x.source, applied, held);
    if (!applied == retiring)
      for (ObjectId o : {x.positive, x.negative})
        if (auto* r = s.objects.get_mut(o)) set_retired(*r, o, !applied, held);
  });
  restore_reanchors(d, x.reanchors, applied);
  DocChange c;
  c.objects = {x.source, x.positive, x.negative};
  widen_by_owner(d, x.source, c);
  return c;
}

// The replaced object (when there is one), then the created one.
DocChange step_follow_me(Document& d, const action::FollowMeSweep& x, Direction dir, const HeldSolids* held) {
  DocumentStores& s = DocumentEdit::of(d);
  const bool applied = forward(dir);
  retire_then_revive([&](bool retiring) {
    if (x.replaced && applied == retiring) set_retired(s.objects.at_mut(*x.replaced), *x.replaced, applied, held);
    if (!applied == retiring) set_retired(s.objects.at_mut(x.created), x.created, !applied, held);
  });
  restore_reanchors(d, x.reanchors, applied);
  DocChange c;
  if (x.replaced) c.objects.push_back(*x.replaced);
  c.objects.push_back(x.created);
  return c;
}

}  // namespace

// ---- The frame -----------------------------------------------------------------------------------

std::expected<DocChange, DocumentError> Document::undo() { return step(*this, Direction::Undo); }

std::expected<DocChange, DocumentError> Document::redo() { return step(*this, Direction::Redo); }

namespace {

std::expected<DocChange, DocumentError> step_held(Document& doc, Direction dir, const HeldSolids* held) {
  DocumentStores& s = DocumentEdit::of(doc);
  ActionStack& from = forward(dir) ? s.redo_stack : s.undo_stack;
  ActionStack& to = forward(dir) ? s.undo_stack : s.redo_stack;
  auto popped = from.pop();
  if (!popped) return std::unexpected(forward(dir) ? DocErrorKind::NothingToRedo : DocErrorKind::NothingToUndo);
  const ActionPtr rec = std::move(*popped);
  const std::uint64_t pushes_before = from.pushes();
  ZUV_INVARIANT(rec->get_if<action::ConsumedScaffolding>() == nullptr,
                forward(dir) ? "consumed scaffolding is only ever redone inside its text placement"
                             : "consumed scaffolding is only ever undone inside its text placement");
  if (rec->get_if<action::PlaceTextCompound>()) {
    auto r = step_place_text(doc, rec, dir);
    if (!r) from.set_pushes(pushes_before);
    return r;
  }

  if (const auto* comp = rec->get_if<action::Compound>()) {
    const Document copy = doc;
    const std::size_t to_len = to.size();
    // The outermost compound decides which solids keep their form while its members step.
    std::optional<HeldSolids> own;
    if (!held) held = &own.emplace(HeldSolids::of(*comp));
    // The members go on the stack so that each steps as the top record: undo takes the newest
    // first, redo the oldest.
    if (forward(dir))
      for (auto it = comp->actions.rbegin(); it != comp->actions.rend(); ++it) from.push(*it);
    else
      for (const ActionPtr& a : comp->actions) from.push(a);
    DocChange merged;
    for (std::size_t i = 0; i < comp->actions.size(); ++i) {
      auto r = step_held(doc, dir, held);
      if (!r) {
        // Put everything back as it was, the compound record on top of its stack.
        doc = copy;
        from.push(rec);
        from.set_pushes(pushes_before);
        return std::unexpected(r.error());
      }
      merge_doc_change(merged, std::move(*r));
    }
    if (own) own->settle(doc);
    to.truncate(to_len);
    to.push(rec);
    return merged;
  }

  ActionPtr next = rec;
  auto r = step_record(doc, rec, dir, next, held);
  if (!r) {
    from.push(rec);
    from.set_pushes(pushes_before);
    return r;
  }
  to.push(std::move(next));
  return r;
}

}  // namespace

std::expected<DocChange, DocumentError> step(Document& doc, Direction dir) { return step_held(doc, dir, nullptr); }

// ---- Held solids ---------------------------------------------------------------------------------

SolidSteps solid_steps(const DocAction& a) {
  using namespace action;
  using Kind = SolidSteps::Kind;
  if (const auto* x = a.get_if<CreatedObject>()) {
    SolidSteps s{Kind::Flags, {x->object}, {}, {}};
    if (x->replaced) s.gone.push_back(*x->replaced);
    return s;
  }
  if (const auto* x = a.get_if<CombinedObjects>()) return {Kind::Flags, {x->result}, {x->first, x->second}, {}};
  if (const auto* x = a.get_if<CombinedNodes>()) {
    SolidSteps s{Kind::Flags, x->results, {}, {}};
    for (const NodeId& n : x->operands)
      if (const auto* o = std::get_if<ObjectId>(&n)) s.gone.push_back(*o);
    return s;
  }
  if (const auto* x = a.get_if<SlicedObject>()) return {Kind::Flags, {x->positive, x->negative}, {x->source}, {}};
  if (const auto* x = a.get_if<PushedThroughObject>()) return {Kind::Flags, x->pieces, {x->source}, {}};
  if (const auto* x = a.get_if<FollowMeSweep>()) {
    SolidSteps s{Kind::Flags, {x->created}, {}, {}};
    if (x->replaced) s.gone.push_back(*x->replaced);
    return s;
  }
  if (const auto* x = a.get_if<AppliedObjectOp>()) return {Kind::Reads, {}, {}, x->object};
  if (const auto* x = a.get_if<AppliedDefinitionOp>()) return {Kind::Reads, {}, {}, x->object};
  // Sketches, attributes, names and tags, guides, annotations, instance poses, the axes and a
  // material's opacity: no arm of these reads a solid or flags an object.
  const bool none = a.get_if<SetAttribute>() || a.get_if<DeletedAttributes>() || a.get_if<TransformedSketch>() ||
                    a.get_if<TransformedSketchIsland>() || a.get_if<DetachedSketchIsland>() ||
                    a.get_if<RevivedSketch>() || a.get_if<MovedSketchVertex>() || a.get_if<SketchGesture>() ||
                    a.get_if<DeletedSketch>() || a.get_if<SetNodeMeta>() || a.get_if<RenamedComponent>() ||
                    a.get_if<DeletedTag>() || a.get_if<RenamedTag>() || a.get_if<SetMaterialOpacity>() ||
                    a.get_if<AddedGuide>() || a.get_if<RemovedGuide>() || a.get_if<ClearedGuides>() ||
                    a.get_if<AddedAnnotation>() || a.get_if<RemovedAnnotation>() || a.get_if<EditedAnnotation>() ||
                    a.get_if<MovedInstance>() || a.get_if<PlacedInstance>() || a.get_if<MovedAxes>();
  return {none ? Kind::None : Kind::Other, {}, {}, {}};
}

HeldSolids HeldSolids::of(const action::Compound& compound) {
  using Kind = SolidSteps::Kind;
  HeldSolids held;
  // The members in the order they were recorded, nested compounds walked in place with a stack.
  struct Event {
    ObjectId object;
    std::size_t at;
    bool live;  // what the record's redo makes of the object
  };
  std::vector<Event> events;
  std::vector<ObjectId> read;
  std::vector<std::size_t> other;  // ascending
  std::size_t n = 0;
  std::vector<std::pair<const std::vector<ActionPtr>*, std::size_t>> walk{{&compound.actions, 0}};
  while (!walk.empty()) {
    const std::vector<ActionPtr>& list = *walk.back().first;
    const std::size_t i = walk.back().second++;
    if (i == list.size()) {
      walk.pop_back();
      continue;
    }
    if (const auto* c = list[i]->get_if<action::Compound>()) {
      walk.emplace_back(&c->actions, 0);
      continue;
    }
    const SolidSteps s = solid_steps(*list[i]);
    if (s.kind == Kind::Flags) {
      for (ObjectId o : s.live) events.push_back({o, n, true});
      for (ObjectId o : s.gone) events.push_back({o, n, false});
    } else if (s.kind == Kind::Reads) {
      read.push_back(s.read);
    } else if (s.kind == Kind::Other) {
      other.push_back(n);
    }
    ++n;
  }
  std::ranges::sort(read);
  std::ranges::stable_sort(events, {}, &Event::object);
  for (auto first = events.begin(); first != events.end();) {
    const ObjectId o = first->object;
    const auto last = std::find_if(first, events.end(), [&](const Event& e) { return e.object != o; }) - 1;
    // The members that step while the object may be live: from the start when it was live
    // before the compound, to the end when it is live after it. A kernel operation on it, or a
    // member of another kind among them, might read its solid, so it steps as usual.
    const std::size_t lo = first->live ? first->at : 0;
    const std::size_t hi = last->live ? n : last->at;
    const auto other_at = std::ranges::lower_bound(other, lo);
    if (!std::ranges::binary_search(read, o) && (other_at == other.end() || *other_at > hi)) held.objects_.push_back(o);
    first = last + 1;
  }
  return held;
}

bool HeldSolids::holds(ObjectId o) const { return std::ranges::binary_search(objects_, o); }

void HeldSolids::settle(Document& doc) const {
  auto& objects = DocumentEdit::of(doc).objects;
  for (ObjectId o : objects_)
    if (ObjectRecord* r = objects.get_mut(o); r && !r->deleted && !r->object) r->revive();
  for (ObjectId o : objects_)
    if (ObjectRecord* r = objects.get_mut(o); r && r->deleted && r->object) r->retire();
}

void set_retired(ObjectRecord& record, ObjectId o, bool retired, const HeldSolids* held) {
  if (held && held->holds(o))
    record.deleted = retired;
  else
    record.set_retired(retired);
}

// ---- Arms --------------------------------------------------------------------------------------

std::expected<DocChange, DocumentError> step_record(Document& doc, const ActionPtr& rec, Direction dir,
                                                    ActionPtr& push_back, const HeldSolids* held) {
  using namespace action;
  const DocAction& a = *rec;
  DocumentStores& s = DocumentEdit::of(doc);

  if (const auto* x = a.get_if<SetAttribute>()) return step_attribute(doc, *x, dir);
  if (const auto* x = a.get_if<DeletedAttributes>()) return step_attributes_deleted(doc, *x, dir);
  if (const auto* x = a.get_if<CreatedObject>()) return step_created_object(doc, *x, dir, push_back, held);
  if (const auto* x = a.get_if<AppliedObjectOp>()) return step_object_op(doc, x->object, std::nullopt, dir);
  if (const auto* x = a.get_if<AppliedDefinitionOp>()) return step_object_op(doc, x->object, x->definition, dir);
  if (const auto* x = a.get_if<TransformedSketch>())
    return step_transformed_sketch(doc, *x, dir, [&](Sketch& sk) { return sk.apply_transform(x->transform); });
  if (const auto* x = a.get_if<TransformedSketchIsland>())
    return step_transformed_sketch(doc, *x, dir,
                                   [&](Sketch& sk) { return sk.apply_transform_island(x->island, x->transform); });
  if (const auto* x = a.get_if<DetachedSketchIsland>()) return step_detached_island(doc, *x, dir);
  if (const auto* x = a.get_if<RevivedSketch>()) {
    set_consumed(doc, x->sketch, !forward(dir));
    return sketch_change(doc, x->sketch, false);
  }
  if (const auto* x = a.get_if<DeletedSketch>()) {
    set_consumed(doc, x->sketch, forward(dir));
    return sketch_change(doc, x->sketch, true);
  }
  if (const auto* x = a.get_if<MovedSketchVertex>()) return step_moved_vertex(doc, *x, dir);
  if (const auto* x = a.get_if<SketchGesture>()) return step_gesture(doc, *x, dir);
  if (const auto* x = a.get_if<SetNodeMeta>()) {
    doc.apply_node_meta(
        x->node, forward(dir) ? NodeMeta{x->name_after, x->tags_after} : NodeMeta{x->name_before, x->tags_before});
    return doc.node_change(x->node);
  }
  if (const auto* x = a.get_if<RenamedComponent>()) {
    s.components.at_mut(x->definition).name = forward(dir) ? x->name_after : x->name_before;
    return doc.component_change(x->definition);
  }
  if (const auto* x = a.get_if<ImportedScene>()) return step_imported(doc, *x, dir);
  if (auto c = step_tree_record(doc, a, dir)) return std::move(*c);
  if (auto c = step_style_record(doc, a, dir, push_back)) return std::move(*c);
  if (auto c = step_component_record(doc, a, dir)) return std::move(*c);
  if (auto c = step_session_record(doc, a, dir)) return std::move(*c);
  if (auto c = step_transform_record(doc, a, dir)) return std::move(*c);
  if (const auto* x = a.get_if<CombinedObjects>()) return set_combined_objects(doc, *x, forward(dir), held);
  if (const auto* x = a.get_if<CombinedNodes>()) return step_combined_nodes(doc, *x, dir, held);
  if (const auto* x = a.get_if<SlicedObject>()) return step_sliced(doc, *x, dir, held);
  if (const auto* x = a.get_if<FollowMeSweep>()) return step_follow_me(doc, *x, dir, held);
  if (const auto* x = a.get_if<PushedThroughObject>()) return set_pushed_through(doc, *x, forward(dir), held);
  invariant_failed(forward(dir) ? "every record kind has a redo arm" : "every record kind has an undo arm");
}

DocChange set_combined_objects(Document& doc, const action::CombinedObjects& x, bool applied, const HeldSolids* held) {
  DocumentStores& s = DocumentEdit::of(doc);
  // A result key that no longer resolves is skipped; the two it replaced must resolve.
  retire_then_revive([&](bool retiring) {
    if (auto* r = s.objects.get_mut(x.result); r && !applied == retiring) set_retired(*r, x.result, !applied, held);
    if (applied == retiring) {
      set_retired(s.objects.at_mut(x.first), x.first, applied, held);
      set_retired(s.objects.at_mut(x.second), x.second, applied, held);
    }
  });
  restore_reanchors(doc, x.reanchors, applied);
  DocChange c;
  c.objects = {x.result, x.first, x.second};
  widen_by_owner(doc, x.result, c);
  return c;
}

}  // namespace zuv::kernel
