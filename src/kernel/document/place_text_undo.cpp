// Undo and redo of a text placement: one entry holding the gesture that drew the outlines, the
// solids made from their regions, the outline edges taken away as scaffolding, and the component
// the solids became. Undo first replays every sketch restoration on scratch copies, so it either
// completes or changes nothing.
#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "kernel/document/document.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {

namespace {

const char* const kSketchSlotsStay = "sketch slots are never removed";

// Appends every list of `from` to the same list of `into`, duplicates kept.
void append_place_text_change(DocChange& into, const DocChange& from) {
  into.objects.insert(into.objects.end(), from.objects.begin(), from.objects.end());
  into.sketches.insert(into.sketches.end(), from.sketches.begin(), from.sketches.end());
  into.groups.insert(into.groups.end(), from.groups.begin(), from.groups.end());
  into.instances.insert(into.instances.end(), from.instances.begin(), from.instances.end());
  into.components.insert(into.components.end(), from.components.begin(), from.components.end());
}

const action::PlaceTextCompound& place_text_of(const ActionPtr& rec) {
  const auto* c = rec ? rec->get_if<action::PlaceTextCompound>() : nullptr;
  ZUV_INVARIANT(c != nullptr, "a place-text step was handed a record of another kind");
  return *c;
}

// The members a text placement may hold; anything else is a broken record.
void expect_place_text_member(const DocAction& a) {
  ZUV_INVARIANT(a.get_if<action::SketchGesture>() || a.get_if<action::CreatedObject>() ||
                    a.get_if<action::ConsumedScaffolding>() || a.get_if<action::MadeComponent>(),
                "a text placement holds a record that is not a gesture, a created solid, consumed "
                "scaffolding or a made component");
}

// A made-component member moves without its annotation re-anchoring.
DocAction made_component_without_reanchors(const action::MadeComponent& m) {
  action::MadeComponent copy = m;
  copy.reanchors.clear();
  return DocAction{std::move(copy)};
}

}  // namespace

std::expected<DocChange, DocumentError> Document::undo_place_text_compound(const ActionPtr& rec) {
  const action::PlaceTextCompound& compound = place_text_of(rec);
  for (const ActionPtr& m : compound.actions) expect_place_text_member(*m);

  // Check: every sketch write of the apply below, in the same order, on scratch copies. Gesture
  // members are replayed here too, so that a restoration that would meet a gesture's earlier
  // content is found now and not halfway through the apply.
  std::vector<std::pair<SketchId, Sketch>> scratch;
  auto scratch_of = [&](SketchId s) -> Sketch& {
    for (auto& [id, sk] : scratch)
      if (id == s) return sk;
    const Sketch* current = sketch(s);
    ZUV_INVARIANT(current != nullptr, kSketchSlotsStay);
    return scratch.emplace_back(s, *current).second;
  };
  SketchAliases aliases = sketch_aliases;  // the spellings the scratch restorations add stay here
  for (auto it = compound.actions.rbegin(); it != compound.actions.rend(); ++it) {
    const DocAction& a = **it;
    const RemovedScaffolding* removed = nullptr;
    const SketchChange* exact = nullptr;
    SketchId s;
    if (const auto* x = a.get_if<action::CreatedObject>()) {
      removed = x->scaffolding.get();
      exact = x->sketch_change.get();
      s = x->sketch;
    } else if (const auto* y = a.get_if<action::ConsumedScaffolding>()) {
      removed = y->scaffolding.get();
      exact = y->sketch_change.get();
      s = y->sketch;
    } else if (const auto* g = a.get_if<action::SketchGesture>()) {
      if (sketches.contains(g->sketch)) {
        Sketch& sk = scratch_of(g->sketch);
        sk = *aliases.step(g->sketch, sk, *g->change, false);
      }
      continue;
    } else {
      continue;
    }
    ZUV_INVARIANT(removed != nullptr, "a recorded region commit carries its scaffolding");
    Sketch& sk = scratch_of(s);
    auto r = aliases.restore(s, sk, *removed, exact);
    if (!r) {
      undo_stack.push(rec);
      return std::unexpected(DocumentError::sketch(r.error()));
    }
    sk = **r;
  }
  scratch.clear();

  // Apply: the members newest first; each reversed member kept for the redo entry.
  DocChange change;
  std::vector<ActionPtr> reversed;
  reversed.reserve(compound.actions.size());
  for (auto it = compound.actions.rbegin(); it != compound.actions.rend(); ++it) {
    const ActionPtr& m = *it;
    const DocAction& a = *m;
    ActionPtr kept = m;
    DocChange c;
    if (a.get_if<action::CreatedObject>()) {
      auto r = undo_record(m, kept);
      ZUV_INVARIANT(r.has_value(), "a restoration checked on a scratch copy failed on the document");
      c = std::move(*r);
    } else if (const auto* g = a.get_if<action::SketchGesture>()) {
      if (const Sketch* now = sketch(g->sketch))
        set_sketch(g->sketch, sketch_aliases.step(g->sketch, *now, *g->change, false));
      if (g->began_fresh) consumed_sketches.insert(g->sketch);
      c.sketches.push_back(g->sketch);
    } else if (const auto* y = a.get_if<action::ConsumedScaffolding>()) {
      const Sketch* current = sketch(y->sketch);
      ZUV_INVARIANT(current != nullptr, kSketchSlotsStay);
      auto copy = sketch_aliases.restore(y->sketch, *current, *y->scaffolding, y->sketch_change.get());
      ZUV_INVARIANT(copy.has_value(), "a restoration checked on a scratch copy failed on the document");
      set_sketch(y->sketch, std::move(*copy));
      consumed_sketches.erase(y->sketch);
      c.sketches.push_back(y->sketch);
    } else {
      auto r = undo_component_record(made_component_without_reanchors(*a.get_if<action::MadeComponent>()));
      ZUV_INVARIANT(r.has_value(), "a made component is undone by the component arm");
      c = std::move(*r);
    }
    append_place_text_change(change, c);
    reversed.push_back(std::move(kept));
  }
  std::reverse(reversed.begin(), reversed.end());
  redo_stack.push(std::make_shared<const DocAction>(action::PlaceTextCompound{std::move(reversed)}));
  debug_validate();
  return change;
}

DocChange Document::redo_place_text_compound(const ActionPtr& rec) {
  const action::PlaceTextCompound& compound = place_text_of(rec);
  for (const ActionPtr& m : compound.actions) expect_place_text_member(*m);

  DocChange change;
  std::vector<ActionPtr> replayed;
  replayed.reserve(compound.actions.size());
  for (const ActionPtr& m : compound.actions) {
    const DocAction& a = *m;
    ActionPtr kept = m;
    DocChange c;
    if (a.get_if<action::CreatedObject>()) {
      auto r = redo_record(m, kept);
      ZUV_INVARIANT(r.has_value(), "a region commit's redo cannot fail");
      c = std::move(*r);
    } else if (const auto* g = a.get_if<action::SketchGesture>()) {
      if (g->began_fresh) consumed_sketches.erase(g->sketch);
      if (const Sketch* now = sketch(g->sketch))
        set_sketch(g->sketch, sketch_aliases.step(g->sketch, *now, *g->change, true));
      c.sketches.push_back(g->sketch);
    } else if (const auto* y = a.get_if<action::ConsumedScaffolding>()) {
      const Sketch* current = sketch(y->sketch);
      ZUV_INVARIANT(current != nullptr, kSketchSlotsStay);
      set_sketch(y->sketch, sketch_aliases.remove(y->sketch, *current, *y->scaffolding, y->sketch_change.get()));
      consumed_sketches.insert(y->sketch);
      c.sketches.push_back(y->sketch);
    } else {
      auto r = redo_component_record(made_component_without_reanchors(*a.get_if<action::MadeComponent>()));
      ZUV_INVARIANT(r.has_value(), "a made component is redone by the component arm");
      c = std::move(*r);
    }
    append_place_text_change(change, c);
    replayed.push_back(std::move(kept));
  }
  undo_stack.push(std::make_shared<const DocAction>(action::PlaceTextCompound{std::move(replayed)}));
  debug_validate();
  return change;
}

}  // namespace zuv::kernel
