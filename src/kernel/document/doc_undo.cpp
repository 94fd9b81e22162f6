// Undo and redo: the common frame, compound records, and the arms of the recorded variants.
#include <algorithm>

#include "kernel/document/components.hpp"
#include "kernel/document/doc_replace.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/grouping.hpp"

namespace zuv::kernel {

namespace {

using Result = std::expected<DocChange, DocumentError>;

// With widen set, the change also names the components and instances that def_sketch_owner_change
// reports for the sketch; without it, only the sketch itself is listed.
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

// Gives the caller a private copy to edit. The stored sketch, which undo records or document
// copies may share, stays untouched until set_sketch swaps the handle.
std::shared_ptr<Sketch> sketch_copy(const Document& d, SketchId s) {
  return std::make_shared<Sketch>(recorded_sketch(d, s));
}

// Sets the deleted flag of every record an import added; keys that no longer resolve are skipped.
void set_imported_flags(Document& d, const action::ImportedScene& x, bool deleted) {
  // Only the flag changes. The records keep their slots and keys, so a redo can clear the flag on
  // the same ids. Sketches carry no such flag and are handled by the callers through
  // consumed_sketches.
  for (ObjectId o : x.objects)
    if (auto* r = DocumentEdit::of(d).objects.get_mut(o)) r->deleted = deleted;
  for (ComponentId c : x.definitions)
    if (auto* r = DocumentEdit::of(d).components.get_mut(c)) r->deleted = deleted;
  for (InstanceId i : x.instances)
    if (auto* r = DocumentEdit::of(d).instances.get_mut(i)) r->deleted = deleted;
  for (GroupId g : x.groups)
    if (auto* r = DocumentEdit::of(d).groups.get_mut(g)) r->deleted = deleted;
  for (GuideId g : x.guides)
    if (auto* r = DocumentEdit::of(d).guides.get_mut(g)) r->deleted = deleted;
}

// Undo and redo both report this same list, since the ids involved do not depend on the direction.
DocChange imported_change(const action::ImportedScene& x) {
  DocChange c;
  c.objects = x.objects;
  c.sketches = x.sketches;
  c.groups = x.groups;
  c.instances = x.instances;
  c.components = x.definitions;
  c.guides = x.guides;
  return c;
}

// Source, positive and negative, widened by the source's definition.
DocChange sliced_change(const Document& d, const action::SlicedObject& x) {
  DocChange c;
  c.objects = {x.source, x.positive, x.negative};
  auto owner = d.def_owner_change(x.source);
  c.components = std::move(owner.components);
  c.instances = std::move(owner.instances);
  return c;
}

// The replaced object (when there is one), then the created one.
DocChange follow_me_change(const action::FollowMeSweep& x) {
  DocChange c;
  if (x.replaced) c.objects.push_back(*x.replaced);
  c.objects.push_back(x.created);
  return c;
}

}  // namespace

std::expected<DocChange, DocumentError> Document::undo() {
  // The record leaves the stack before anything is tried, so the compound and single-record
  // branches below must push it back when they fail.
  auto popped = undo_stack.pop();
  if (!popped) return std::unexpected(DocErrorKind::NothingToUndo);
  const ActionPtr rec = std::move(*popped);
  // Saved so that putting a record back after a failure does not show up as a new push on the
  // counter.
  const std::uint64_t pushes_before = undo_stack.pushes();
  ZUV_INVARIANT(rec->get_if<action::ConsumedScaffolding>() == nullptr,
                "consumed scaffolding is only ever undone inside its text placement");
  if (rec->get_if<action::PlaceTextCompound>()) {
    auto r = undo_place_text_compound(rec);
    if (!r) undo_stack.set_pushes(pushes_before);
    return r;
  }

  if (const auto* comp = rec->get_if<action::Compound>()) {
    // Rollback point for the whole group: if a later member fails, the members already undone are
    // reverted by assigning this copy. It is taken after the pop, so the failure path has to push
    // rec again.
    const Document copy = *this;
    // Each nested undo pushes its member on the redo stack; this length tells where to cut them
    // off again.
    const std::size_t redo_len = redo_stack.size();
    // Pushed in list order, so the last member ends on top and is undone first. With members A, B,
    // C the loop undoes C, then B, then A.
    for (const ActionPtr& a : comp->actions) undo_stack.push(a);
    DocChange merged;
    for (std::size_t i = 0; i < comp->actions.size(); ++i) {
      // Each successful call takes exactly one member off the stack. A member that is itself a
      // compound unfolds and refolds inside its own call, so it still counts as one step here.
      auto r = undo();
      if (!r) {
        // Put everything back as it was, the compound record on top of its stack.
        *this = copy;
        undo_stack.push(rec);
        undo_stack.set_pushes(pushes_before);
        return std::unexpected(r.error());
      }
      merge_doc_change(merged, std::move(*r));
    }
    // Swaps the loose members for the one compound, so a single redo replays the group. With two
    // records waiting and three members, the stack grows to 5, is cut back to 2 and ends at 3.
    redo_stack.truncate(redo_len);
    redo_stack.push(rec);
    debug_validate();
    return merged;
  }

  // The record normally moves to the other stack unchanged. An arm may put a replacement in next,
  // and that is then pushed instead.
  ActionPtr next = rec;
  auto r = undo_record(rec, next);
  if (!r) {
    // Only the stack is put back here, as no document copy was taken for a single record. An arm
    // that can fail must therefore return its error before it changes the document, as
    // CreatedObject does by checking the rebuilt sketch before storing it.
    undo_stack.push(rec);
    undo_stack.set_pushes(pushes_before);
    return r;
  }
  redo_stack.push(std::move(next));
  debug_validate();
  return r;
}

// Mirror of undo, with the two stacks swapped and compound members replayed in their original
// order.
std::expected<DocChange, DocumentError> Document::redo() {
  auto popped = redo_stack.pop();
  if (!popped) return std::unexpected(DocErrorKind::NothingToRedo);
  const ActionPtr rec = std::move(*popped);
  const std::uint64_t pushes_before = redo_stack.pushes();
  ZUV_INVARIANT(rec->get_if<action::ConsumedScaffolding>() == nullptr,
                "consumed scaffolding is only ever redone inside its text placement");
  if (rec->get_if<action::PlaceTextCompound>()) return redo_place_text_compound(rec);

  if (const auto* comp = rec->get_if<action::Compound>()) {
    // Same rollback point as in undo; the compound has already been popped, so it is missing from
    // the copy's redo stack.
    const Document copy = *this;
    const std::size_t undo_len = undo_stack.size();
    // Pushed back to front, so the first member ends on top. With A, B, C the pushes are C, B, A
    // and the loop redoes A first.
    for (auto it = comp->actions.rbegin(); it != comp->actions.rend(); ++it) redo_stack.push(*it);
    DocChange merged;
    for (std::size_t i = 0; i < comp->actions.size(); ++i) {
      auto r = redo();
      if (!r) {
        *this = copy;
        redo_stack.push(rec);
        redo_stack.set_pushes(pushes_before);
        return std::unexpected(r.error());
      }
      merge_doc_change(merged, std::move(*r));
    }
    // The nested redos left the members one by one on the undo stack; they are cut off and the
    // compound goes back as one step.
    undo_stack.truncate(undo_len);
    undo_stack.push(rec);
    debug_validate();
    return merged;
  }

  ActionPtr next = rec;
  auto r = redo_record(rec, next);
  if (!r) {
    redo_stack.push(rec);
    redo_stack.set_pushes(pushes_before);
    return r;
  }
  // Pushed directly and not through record(), which would clear the redo stack and lose the steps
  // still waiting to be redone.
  undo_stack.push(std::move(next));
  debug_validate();
  return r;
}

// ---- Arms --------------------------------------------------------------------------------------

std::expected<DocChange, DocumentError> Document::undo_record(const ActionPtr& rec, ActionPtr& push_back) {
  using namespace action;
  // The first arm that matches the record's kind reverses it and returns the ids to refresh. Arms
  // change document state only; moving records between the stacks is left to undo().
  const DocAction& a = *rec;

  if (const auto* x = a.get_if<SetAttribute>()) {
    // No previous value means the key did not exist before the edit, so undoing it removes the key
    // instead of writing an empty value.
    if (!x->previous)
      (void)apply_attr_remove(x->target, x->ns, x->key);
    else
      (void)apply_attr_set(x->target, x->ns, x->key, *x->previous);
    return DocChange{};
  }
  if (const auto* x = a.get_if<DeletedAttributes>()) {
    apply_attr_restore(x->target, x->ns, x->removed);
    return DocChange{};
  }
  if (const auto* x = a.get_if<CreatedObject>()) {
    // The outline is drawn again, so its edges and regions come back under new keys.
    auto sk =
        sketch_aliases.restore(x->sketch, recorded_sketch(*this, x->sketch), *x->scaffolding, x->sketch_change.get());
    // Tested before the first write, so a sketch that cannot be rebuilt leaves the object, the
    // groups and the annotations as they were.
    if (!sk) return std::unexpected(DocumentError::sketch(sk.error()));
    set_sketch(x->sketch, std::move(*sk));
    // The sketch is brought back only if creating the object had consumed it. A flag that did not
    // match would leave the sketch hidden, which is why redo rebuilds the record when the outcome
    // differs.
    if (x->consumed) consumed_sketches.erase(x->sketch);
    DocChange c;
    c.objects.push_back(x->object);
    if (auto* r = objects.get_mut(x->object)) {
      // The record stays in its slot, only flagged, so redo can bring the object back under the
      // same id.
      r->deleted = true;
      if (r->in_world()) {
        // The object leaves the group's member list but keeps its own parent, and redo uses that
        // parent to find the group again.
        if (auto parent = r->parent(); parent && groups.contains(*parent)) {
          auto& m = groups.at_mut(*parent).members;
          std::erase(m, NodeId{x->object});
          c.groups.push_back(*parent);
        }
      }
    }
    if (x->replaced) {
      // The replaced object was only flagged as deleted, so clearing the flag restores it whole.
      // Its key must still resolve.
      objects.at_mut(*x->replaced).deleted = false;
      c.objects.push_back(*x->replaced);
    }
    auto owner = def_owner_change(x->object);
    c.components = std::move(owner.components);
    c.instances = std::move(owner.instances);
    // Annotations that creation moved or detached get back both their earlier anchor data and
    // their earlier detached flag.
    for (const auto& ra : x->reanchors) {
      auto& ann = annotations.at_mut(ra.annotation);
      ann.annotation = ra.before;
      ann.detached = ra.detached_before;
    }
    c.sketches.push_back(x->sketch);
    return c;
  }
  if (const auto* x = a.get_if<AppliedObjectOp>()) {
    // The flag picks the direction: false steps the object's history back, true steps it forward.
    // A refusal is returned before any change is reported.
    if (auto r = step_object_history(x->object, false); !r) return std::unexpected(r.error());
    DocChange c;
    c.objects.push_back(x->object);
    return c;
  }
  if (const auto* x = a.get_if<AppliedDefinitionOp>()) {
    if (auto r = step_object_history(x->object, false); !r) return std::unexpected(r.error());
    DocChange c;
    c.objects.push_back(x->object);
    c.components.push_back(x->definition);
    // The object belongs to a definition, so the instances placing that definition are reported
    // along with it.
    c.instances = placing_instances(*this, x->definition);
    return c;
  }
  if (const auto* x = a.get_if<TransformedSketch>()) {
    ZUV_INVARIANT(sketches.contains(x->sketch), "sketch slots are never removed");
    // The recorded sketch is put back as it was instead of applying an inverse transform, so
    // repeated undo and redo adds no rounding error. The record goes on sharing it, and sketch_mut
    // copies a shared sketch before writing.
    set_sketch(x->sketch, x->before);
    return sketch_change(*this, x->sketch, true);
  }
  if (const auto* x = a.get_if<TransformedSketchIsland>()) {
    ZUV_INVARIANT(sketches.contains(x->sketch), "sketch slots are never removed");
    set_sketch(x->sketch, x->before);
    return sketch_change(*this, x->sketch, true);
  }
  if (const auto* x = a.get_if<DetachedSketchIsland>()) {
    auto sk = sketch_aliases.restore(x->source, recorded_sketch(*this, x->source), *x->scaffolding, nullptr);
    if (!sk) return std::unexpected(DocumentError::sketch(sk.error()));
    set_sketch(x->source, std::move(*sk));
    // The detached island is drawn back into its source, so the sketch it had become is hidden.
    // Its slot and geometry stay for redo.
    consumed_sketches.insert(x->detached);
    DocChange c = sketch_change(*this, x->source, true);
    // Added by hand, because sketch_change only knows about the one sketch it is given.
    c.sketches.push_back(x->detached);
    return c;
  }
  if (const auto* x = a.get_if<RevivedSketch>()) {
    // This arm and the DeletedSketch arm are opposites. Both only move the id in or out of
    // consumed_sketches; the geometry in the slot is not touched.
    consumed_sketches.insert(x->sketch);
    return sketch_change(*this, x->sketch, false);
  }
  if (const auto* x = a.get_if<DeletedSketch>()) {
    consumed_sketches.erase(x->sketch);
    return sketch_change(*this, x->sketch, true);
  }
  if (const auto* x = a.get_if<MovedSketchVertex>()) {
    auto sk = sketch_copy(*this, x->sketch);
    // The move is made on a copy, inside the checked expression itself, so the sketch is changed
    // only because the check evaluates it.
    ZUV_INVARIANT(sk->move_vertex(x->vertex, x->from).has_value(), "reverse of a validated vertex move must re-apply");
    set_sketch(x->sketch, std::move(sk));
    return sketch_change(*this, x->sketch, false);
  }
  if (const auto* x = a.get_if<SketchGesture>()) {
    // The sketch the gesture began on, exactly; it cannot fail.
    if (const Sketch* now = sketch(x->sketch))
      set_sketch(x->sketch, sketch_aliases.step(x->sketch, *now, *x->change, false));
    // A gesture that began on a fresh sketch has nothing to return to, so its sketch is hidden as
    // consumed; redo takes it out of that set again.
    if (x->began_fresh) consumed_sketches.insert(x->sketch);
    return sketch_change(*this, x->sketch, true);
  }
  if (const auto* x = a.get_if<SetNodeMeta>()) {
    // Name and tags are written back together as one value, even if the edit changed only one of
    // them.
    apply_node_meta(x->node, NodeMeta{x->name_before, x->tags_before});
    return node_change(x->node);
  }
  if (const auto* x = a.get_if<RenamedComponent>()) {
    components.at_mut(x->definition).name = x->name_before;
    return component_change(x->definition);
  }
  if (const auto* x = a.get_if<ImportedScene>()) {
    // The tags' stable ids and attributes stay, so a redo gives the paths their old ids back.
    for (const auto& [path, hidden] : x->tags) tags.erase(path);
    set_imported_flags(*this, *x, true);
    // Sketches have no deleted flag, so the imported ones are hidden through the consumed set.
    for (SketchId s : x->sketches) consumed_sketches.insert(s);
    return imported_change(*x);
  }
  // Each of these helpers returns an empty optional for a record it does not handle, which lets
  // the next one try. A returned value ends the search.
  if (auto c = undo_tree_record(a)) return std::move(*c);
  // Among these helpers only this one receives push_back, so it can hand a different record to the
  // opposite stack.
  if (auto c = step_style_record(a, false, push_back)) return std::move(*c);
  if (auto c = undo_component_record(a)) return std::move(*c);
  if (auto c = undo_session_record(a)) return std::move(*c);
  if (auto c = undo_transform_record(a)) return std::move(*c);
  if (auto c = step_model_transform_record(a, false)) return std::move(*c);
  if (const auto* x = a.get_if<CombinedObjects>()) return set_combined_objects(*x, false);
  if (const auto* x = a.get_if<CombinedNodes>()) {
    // Results and their group are flagged and the operands revived. No record is inserted or
    // removed, so the ids in the record stay valid for the next redo.
    for (ObjectId o : x->results) objects.at_mut(o).deleted = true;
    if (x->group) groups.at_mut(*x->group).deleted = true;
    for (const NodeId& n : x->operands) set_node_deleted(*this, n, false);
    restore_reanchors(x->reanchors, false);
    return boolean_nodes_change(x->operands, x->results, x->group);
  }
  if (const auto* x = a.get_if<SlicedObject>()) {
    // The two halves are skipped if their keys no longer resolve, while the source must still be
    // there to be revived.
    for (ObjectId o : {x->positive, x->negative})
      if (auto* r = objects.get_mut(o)) r->deleted = true;
    objects.at_mut(x->source).deleted = false;
    restore_reanchors(x->reanchors, false);
    return sliced_change(*this, *x);
  }
  if (const auto* x = a.get_if<FollowMeSweep>()) {
    objects.at_mut(x->created).deleted = true;
    if (x->replaced) objects.at_mut(*x->replaced).deleted = false;
    restore_reanchors(x->reanchors, false);
    return follow_me_change(*x);
  }
  if (const auto* x = a.get_if<PushedThroughObject>()) return set_pushed_through(*x, false);
  (void)push_back;
  // Reached only when no arm took the record. A new record kind needs an arm here and another in
  // redo_record.
  invariant_failed("every record kind has an undo arm");
}

std::expected<DocChange, DocumentError> Document::redo_record(const ActionPtr& rec, ActionPtr& push_back) {
  using namespace action;
  // Mirrors undo_record arm by arm: where that one restores the state before the edit, this one
  // restores the state after it.
  const DocAction& a = *rec;

  if (const auto* x = a.get_if<SetAttribute>()) {
    (void)apply_attr_set(x->target, x->ns, x->key, x->value);
    return DocChange{};
  }
  if (const auto* x = a.get_if<DeletedAttributes>()) {
    // A whole-namespace delete passes no key. Otherwise just the recorded keys go, and other keys
    // in the namespace are kept.
    if (x->whole_namespace) {
      (void)apply_attr_remove(x->target, x->ns, std::nullopt);
    } else {
      for (const auto& [k, v] : x->removed) (void)apply_attr_remove(x->target, x->ns, k);
    }
    return DocChange{};
  }
  if (const auto* x = a.get_if<CreatedObject>()) {
    // The edges the undo drew again are found by their end positions, whatever their keys.
    auto sk =
        sketch_aliases.remove(x->sketch, recorded_sketch(*this, x->sketch), *x->scaffolding, x->sketch_change.get());
    // Worked out afresh from the sketch as it is now, and read before sk is moved into the
    // document. A sketch with no edges left counts as consumed.
    const bool consumed = !sk->has_edges();
    set_sketch(x->sketch, std::move(sk));
    if (consumed) consumed_sketches.insert(x->sketch);
    DocChange c;
    c.objects.push_back(x->object);
    if (auto* r = objects.get_mut(x->object)) {
      r->deleted = false;
      if (r->in_world()) {
        if (auto parent = r->parent(); parent && groups.contains(*parent)) {
          auto& m = groups.at_mut(*parent).members;
          // Checked so that the object is never listed twice, and the group is reported only if
          // its list really changed. The object returns at the end of the list, not necessarily at
          // its former position.
          if (std::find(m.begin(), m.end(), NodeId{x->object}) == m.end()) {
            m.emplace_back(x->object);
            c.groups.push_back(*parent);
          }
        }
      }
    }
    if (x->replaced) {
      objects.at_mut(*x->replaced).deleted = true;
      c.objects.push_back(*x->replaced);
    }
    auto owner = def_owner_change(x->object);
    c.components = std::move(owner.components);
    c.instances = std::move(owner.instances);
    for (const auto& ra : x->reanchors) {
      auto& ann = annotations.at_mut(ra.annotation);
      ann.annotation = ra.after;
      ann.detached = ra.detached_after;
    }
    c.sketches.push_back(x->sketch);
    // Records are shared and const, so a changed outcome goes into a corrected copy. If the record
    // says false but the sketch has now run out of edges, the next undo would otherwise not take
    // it out of consumed_sketches.
    if (consumed != x->consumed) {
      CreatedObject rebuilt = *x;
      rebuilt.consumed = consumed;
      push_back = std::make_shared<const DocAction>(std::move(rebuilt));
    }
    return c;
  }
  if (const auto* x = a.get_if<AppliedObjectOp>()) {
    if (auto r = step_object_history(x->object, true); !r) return std::unexpected(r.error());
    DocChange c;
    c.objects.push_back(x->object);
    return c;
  }
  if (const auto* x = a.get_if<AppliedDefinitionOp>()) {
    if (auto r = step_object_history(x->object, true); !r) return std::unexpected(r.error());
    DocChange c;
    c.objects.push_back(x->object);
    c.components.push_back(x->definition);
    c.instances = placing_instances(*this, x->definition);
    return c;
  }
  if (const auto* x = a.get_if<TransformedSketch>()) {
    ZUV_INVARIANT(sketches.contains(x->sketch), "sketch slots are never removed");
    // The transform runs on a copy, so the snapshot in the record stays as it was and can serve
    // any number of further undos and redos.
    auto sk = std::make_shared<Sketch>(*x->before);
    ZUV_INVARIANT(sk->apply_transform(x->transform).has_value(),
                  "re-applying the recorded pre-transform snapshot cannot fail: the same transform already "
                  "applied once without refusing");
    set_sketch(x->sketch, std::move(sk));
    return sketch_change(*this, x->sketch, true);
  }
  if (const auto* x = a.get_if<TransformedSketchIsland>()) {
    ZUV_INVARIANT(sketches.contains(x->sketch), "sketch slots are never removed");
    auto sk = std::make_shared<Sketch>(*x->before);
    // As above, but only the recorded island is moved; the rest of the sketch comes from the
    // snapshot unchanged.
    ZUV_INVARIANT(sk->apply_transform_island(x->island, x->transform).has_value(),
                  "re-applying the recorded pre-transform snapshot cannot fail: the same transform already "
                  "applied once without refusing");
    set_sketch(x->sketch, std::move(sk));
    return sketch_change(*this, x->sketch, true);
  }
  if (const auto* x = a.get_if<DetachedSketchIsland>()) {
    set_sketch(x->source,
               sketch_aliases.remove(x->source, recorded_sketch(*this, x->source), *x->scaffolding, nullptr));
    // The island leaves the source again, so the sketch that holds it on its own becomes visible
    // once more.
    consumed_sketches.erase(x->detached);
    DocChange c = sketch_change(*this, x->source, true);
    c.sketches.push_back(x->detached);
    return c;
  }
  if (const auto* x = a.get_if<RevivedSketch>()) {
    consumed_sketches.erase(x->sketch);
    return sketch_change(*this, x->sketch, false);
  }
  if (const auto* x = a.get_if<DeletedSketch>()) {
    consumed_sketches.insert(x->sketch);
    return sketch_change(*this, x->sketch, true);
  }
  if (const auto* x = a.get_if<MovedSketchVertex>()) {
    auto sk = sketch_copy(*this, x->sketch);
    ZUV_INVARIANT(sk->move_vertex(x->vertex, x->to).has_value(), "forward of a validated vertex move must re-apply");
    set_sketch(x->sketch, std::move(sk));
    return sketch_change(*this, x->sketch, false);
  }
  if (const auto* x = a.get_if<SketchGesture>()) {
    if (const Sketch* now = sketch(x->sketch))
      set_sketch(x->sketch, sketch_aliases.step(x->sketch, *now, *x->change, true));
    // Reverses the insert made by the undo arm, so the sketch the gesture drew on is live again.
    if (x->began_fresh) consumed_sketches.erase(x->sketch);
    return sketch_change(*this, x->sketch, true);
  }
  if (const auto* x = a.get_if<SetNodeMeta>()) {
    apply_node_meta(x->node, NodeMeta{x->name_after, x->tags_after});
    return node_change(x->node);
  }
  if (const auto* x = a.get_if<RenamedComponent>()) {
    components.at_mut(x->definition).name = x->name_after;
    return component_change(x->definition);
  }
  if (const auto* x = a.get_if<ImportedScene>()) {
    // Undo erased only the entries in tags, so the paths still hold their stable ids and
    // register_tag does not hand out new ones.
    for (const auto& [path, hidden] : x->tags) register_tag(path, hidden);
    set_imported_flags(*this, *x, false);
    for (SketchId s : x->sketches) consumed_sketches.erase(s);
    return imported_change(*x);
  }
  if (auto c = redo_tree_record(a)) return std::move(*c);
  if (auto c = step_style_record(a, true, push_back)) return std::move(*c);
  if (auto c = redo_component_record(a)) return std::move(*c);
  if (auto c = redo_session_record(a)) return std::move(*c);
  if (auto c = redo_transform_record(a)) return std::move(*c);
  if (auto c = step_model_transform_record(a, true)) return std::move(*c);
  if (const auto* x = a.get_if<CombinedObjects>()) return set_combined_objects(*x, true);
  if (const auto* x = a.get_if<CombinedNodes>()) {
    // The undo arm's steps in reverse: operands are flagged as deleted, then the group and the
    // results come back.
    for (const NodeId& n : x->operands) set_node_deleted(*this, n, true);
    if (x->group) groups.at_mut(*x->group).deleted = false;
    for (ObjectId o : x->results) objects.at_mut(o).deleted = false;
    restore_reanchors(x->reanchors, true);
    return boolean_nodes_change(x->operands, x->results, x->group);
  }
  if (const auto* x = a.get_if<SlicedObject>()) {
    objects.at_mut(x->source).deleted = true;
    for (ObjectId o : {x->positive, x->negative})
      if (auto* r = objects.get_mut(o)) r->deleted = false;
    restore_reanchors(x->reanchors, true);
    return sliced_change(*this, *x);
  }
  if (const auto* x = a.get_if<FollowMeSweep>()) {
    if (x->replaced) objects.at_mut(*x->replaced).deleted = true;
    objects.at_mut(x->created).deleted = false;
    restore_reanchors(x->reanchors, true);
    return follow_me_change(*x);
  }
  if (const auto* x = a.get_if<PushedThroughObject>()) return set_pushed_through(*x, true);
  invariant_failed("every record kind has a redo arm");
}

// Serves both directions. With applied true the result is live and its two inputs are deleted;
// with false it is the other way round.
DocChange Document::set_combined_objects(const action::CombinedObjects& x, bool applied) {
  // A result key that no longer resolves is skipped; the two it replaced must resolve.
  if (auto* r = objects.get_mut(x.result)) r->deleted = !applied;
  objects.at_mut(x.first).deleted = applied;
  objects.at_mut(x.second).deleted = applied;
  restore_reanchors(x.reanchors, applied);
  DocChange c;
  c.objects = {x.result, x.first, x.second};
  auto owner = def_owner_change(x.result);
  c.components = std::move(owner.components);
  c.instances = std::move(owner.instances);
  return c;
}

}  // namespace zuv::kernel
