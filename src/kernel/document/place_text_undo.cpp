// Undo and redo of a text placement: one entry holding the gesture that drew the outlines, the
// solids made from their regions, the outline edges taken away as scaffolding, and the component
// the solids became. Undo first replays every sketch restoration on scratch copies, so it either
// completes or changes nothing.
#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "kernel/document/undo_engine.hpp"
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

// The check of an undo: every sketch write of the apply, in the same order, on scratch copies.
// Gesture members are replayed here too, so that a restoration that would meet a gesture's
// earlier content is found now and not halfway through the apply.
std::expected<void, SketchError> check_place_text_undo(const Document& d, const action::PlaceTextCompound& compound) {
  std::vector<std::pair<SketchId, Sketch>> scratch;
  auto scratch_of = [&](SketchId s) -> Sketch& {
    for (auto& [id, sk] : scratch)
      if (id == s) return sk;
    const Sketch* current = d.sketch(s);
    ZUV_INVARIANT(current != nullptr, kSketchSlotsStay);
    return scratch.emplace_back(s, *current).second;
  };
  SketchAliases aliases = d.stores().sketch_aliases;  // the spellings the scratch restorations add stay here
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
      if (d.stores().sketches.contains(g->sketch)) {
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
    if (!r) return std::unexpected(r.error());
    sk = **r;
  }
  return {};
}

// One member stepped in `dir`; `kept` may be replaced by the member to keep for the other stack.
DocChange step_place_text_member(Document& d, const ActionPtr& m, Direction dir, ActionPtr& kept) {
  DocumentStores& s = DocumentEdit::of(d);
  const bool forward = dir == Direction::Redo;
  const DocAction& a = *m;
  DocChange c;
  if (a.get_if<action::CreatedObject>()) {
    auto r = step_record(d, m, dir, kept);
    ZUV_INVARIANT(r.has_value(), forward ? "a region commit's redo cannot fail"
                                         : "a restoration checked on a scratch copy failed on the document");
    c = std::move(*r);
  } else if (const auto* g = a.get_if<action::SketchGesture>()) {
    if (const Sketch* now = d.sketch(g->sketch))
      d.set_sketch(g->sketch, s.sketch_aliases.step(g->sketch, *now, *g->change, forward));
    if (g->began_fresh) {
      if (forward)
        s.consumed_sketches.erase(g->sketch);
      else
        s.consumed_sketches.insert(g->sketch);
    }
    c.sketches.push_back(g->sketch);
  } else if (const auto* y = a.get_if<action::ConsumedScaffolding>()) {
    const Sketch* current = d.sketch(y->sketch);
    ZUV_INVARIANT(current != nullptr, kSketchSlotsStay);
    if (forward) {
      d.set_sketch(y->sketch, s.sketch_aliases.remove(y->sketch, *current, *y->scaffolding, y->sketch_change.get()));
      s.consumed_sketches.insert(y->sketch);
    } else {
      auto copy = s.sketch_aliases.restore(y->sketch, *current, *y->scaffolding, y->sketch_change.get());
      ZUV_INVARIANT(copy.has_value(), "a restoration checked on a scratch copy failed on the document");
      d.set_sketch(y->sketch, std::move(*copy));
      s.consumed_sketches.erase(y->sketch);
    }
    c.sketches.push_back(y->sketch);
  } else {
    auto r = step_component_record(d, made_component_without_reanchors(*a.get_if<action::MadeComponent>()), dir);
    ZUV_INVARIANT(r.has_value(), forward ? "a made component is redone by the component arm"
                                         : "a made component is undone by the component arm");
    c = std::move(*r);
  }
  return c;
}

}  // namespace

std::expected<DocChange, DocumentError> step_place_text(Document& doc, const ActionPtr& rec, Direction dir) {
  DocumentStores& s = DocumentEdit::of(doc);
  const action::PlaceTextCompound& compound = place_text_of(rec);
  for (const ActionPtr& m : compound.actions) expect_place_text_member(*m);
  const bool forward = dir == Direction::Redo;
  if (!forward) {
    if (auto ok = check_place_text_undo(doc, compound); !ok) {
      s.undo_stack.push(rec);
      return std::unexpected(DocumentError::sketch(ok.error()));
    }
  }

  // Apply: the members newest first on undo, oldest first on redo; each stepped member kept for
  // the entry on the other stack, in the entry's order.
  DocChange change;
  std::vector<ActionPtr> stepped;
  stepped.reserve(compound.actions.size());
  auto step_member = [&](const ActionPtr& m) {
    ActionPtr kept = m;
    append_place_text_change(change, step_place_text_member(doc, m, dir, kept));
    stepped.push_back(std::move(kept));
  };
  if (forward) {
    for (const ActionPtr& m : compound.actions) step_member(m);
  } else {
    for (auto it = compound.actions.rbegin(); it != compound.actions.rend(); ++it) step_member(*it);
    std::reverse(stepped.begin(), stepped.end());
  }
  (forward ? s.undo_stack : s.redo_stack)
      .push(std::make_shared<const DocAction>(action::PlaceTextCompound{std::move(stepped)}));
  return change;
}

}  // namespace zuv::kernel
