// Undo and redo of a text placement: one entry for the gesture, the letters' solids, the removed
// baseline and the component, checked before anything changes.
#include <gtest/gtest.h>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/components.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {
namespace {

using doctest::P;

/// A document after placing the text "two squares on a baseline": the squares drawn in one gesture
/// on a fresh sketch, each made a solid, the baseline removed as construction, and the two solids
/// made a component; the five records folded into one text placement on the undo stack.
struct PlacedText {
  Document doc;
  SketchId sketch;
  ObjectId letters[2];
  ComponentId component;
  InstanceId instance;
  std::vector<std::size_t> kinds;  // the members' variant indices, oldest first

  PlacedText() {
    sketch = doc.insert_sketch_record(Sketch::on_plane(doctest::kXY));
    DocumentEdit::of(doc).fresh_sketches.insert(sketch);
    const std::size_t mark = doc.stores().undo_stack.size();
    EXPECT_TRUE(begin_sketch_gesture(doc, sketch).has_value());
    doctest::draw_ring(*doc.sketch_mut(sketch), doctest::rect(0, 0, 1, 1));
    doctest::draw_ring(*doc.sketch_mut(sketch), doctest::rect(2, 0, 3, 1));
    EXPECT_TRUE(doc.sketch_mut(sketch)->add_segment(P(0, -1), P(3, -1)).has_value());
    EXPECT_TRUE(end_sketch_gesture(doc, sketch).has_value());
    for (ObjectId& letter : letters) {
      auto made = extrude_region(doc, sketch, (*doc.sketch(sketch)->regions.begin()).first, 1.0);
      EXPECT_TRUE(made.has_value());
      if (made) letter = made->first;
    }
    // The baseline was construction only: it goes, and the sketch with it.
    auto removed = std::make_shared<RemovedScaffolding>();
    removed->edges.push_back({P(0, -1), P(3, -1), std::nullopt});
    removed->points = {P(0, -1), P(3, -1)};
    auto sk = std::make_shared<Sketch>(*doc.sketch(sketch));
    const auto baseline = sk->edge_at_positions(P(0, -1), P(3, -1));
    EXPECT_TRUE(baseline.has_value());
    if (baseline) sk->remove_edges({*baseline});
    auto exact = std::make_shared<const SketchChange>(SketchChange::between(*doc.sketch(sketch), *sk));
    doc.set_sketch(sketch, std::move(sk));
    DocumentEdit::of(doc).consumed_sketches.insert(sketch);
    doc.record(DocAction{action::ConsumedScaffolding{sketch, std::move(removed), std::move(exact)}});
    auto comp = make_component(doc, {NodeId{letters[0]}, NodeId{letters[1]}});
    EXPECT_TRUE(comp.has_value());
    if (comp) std::tie(component, instance) = comp->first;
    auto members = DocumentEdit::of(doc).undo_stack.take_above(mark);
    for (const ActionPtr& m : members) kinds.push_back(m->index());
    doc.record(DocAction{action::PlaceTextCompound{std::move(members)}});
    doctest::expect_valid(doc);
  }

  std::vector<std::size_t> member_kinds(const ActionPtr& entry) const {
    std::vector<std::size_t> out;
    for (const ActionPtr& m : entry->get_if<action::PlaceTextCompound>()->actions) out.push_back(m->index());
    return out;
  }
};

TEST(PlaceTextUndo, UndoAndRedoMoveTheWholePlacementAsOneEntry) {
  PlacedText t;
  ASSERT_EQ(t.kinds.size(), 5u);
  ASSERT_EQ(t.doc.stores().undo_stack.size(), 1u);
  ASSERT_TRUE(t.doc.stores().consumed_sketches.contains(t.sketch));
  const Document placed = t.doc;

  auto undone = doctest::undo_checked(t.doc);
  doctest::expect_valid(t.doc);
  ASSERT_TRUE(undone.has_value()) << undone.error().message();
  // Members are reversed newest first, their changes appended in that order with repeats kept.
  EXPECT_EQ(undone->objects.front(), t.letters[0]);
  EXPECT_EQ(undone->sketches, (std::vector<SketchId>{t.sketch, t.sketch, t.sketch, t.sketch}));
  EXPECT_EQ(undone->components, std::vector<ComponentId>{t.component});
  for (ObjectId o : t.letters) EXPECT_TRUE(t.doc.stores().objects.at(o).deleted);
  EXPECT_TRUE(t.doc.stores().components.at(t.component).deleted);
  EXPECT_TRUE(t.doc.stores().instances.at(t.instance).deleted);
  // Back to the fresh sketch before the gesture: empty and out of the model.
  EXPECT_FALSE(t.doc.sketch(t.sketch)->has_edges());
  EXPECT_TRUE(t.doc.stores().consumed_sketches.contains(t.sketch));
  EXPECT_EQ(t.doc.stores().undo_stack.size(), 0u);
  ASSERT_EQ(t.doc.stores().redo_stack.size(), 1u);
  EXPECT_EQ(t.member_kinds(t.doc.stores().redo_stack.top_ptr()), t.kinds);

  auto redone = doctest::redo_checked(t.doc);
  doctest::expect_valid(t.doc);
  ASSERT_TRUE(redone.has_value());
  EXPECT_EQ(t.doc.stores().undo_stack.size(), 1u);
  EXPECT_TRUE(t.doc.stores().redo_stack.empty());
  EXPECT_EQ(t.member_kinds(t.doc.stores().undo_stack.top_ptr()), t.kinds);
  for (ObjectId o : t.letters) {
    EXPECT_FALSE(t.doc.stores().objects.at(o).deleted);
    EXPECT_EQ(t.doc.stores().objects.at(o).owner(), t.component);
  }
  EXPECT_FALSE(t.doc.stores().instances.at(t.instance).deleted);
  EXPECT_TRUE(*t.doc.sketch(t.sketch) == *placed.sketch(t.sketch));
  EXPECT_EQ(t.doc.stores().consumed_sketches, placed.stores().consumed_sketches);

  // And once more: the entry undone after a redo still restores every outline.
  ASSERT_TRUE(doctest::undo_checked(t.doc).has_value());
  doctest::expect_valid(t.doc);
  EXPECT_FALSE(t.doc.sketch(t.sketch)->has_edges());
}

TEST(PlaceTextUndo, AConflictingRestorationIsFoundBeforeAnythingChanges) {
  PlacedText t;
  // A line across where the first letter's outline was: its restoration, the last one the
  // undo would reach, is in the way.
  auto sk = std::make_shared<Sketch>(*t.doc.sketch(t.sketch));
  ASSERT_TRUE(sk->add_segment(P(0.5, -0.5), P(0.5, 1.5)).has_value());
  t.doc.set_sketch(t.sketch, std::move(sk));
  const Document before = t.doc;

  auto refused = doctest::undo_checked(t.doc);
  doctest::expect_valid(t.doc);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DocErrorKind::Sketch);
  EXPECT_EQ(refusal_name(refused.error()), "RestoreConflicts");
  doctest::expect_same_identity(t.doc, before);
  EXPECT_FALSE(t.doc.stores().components.at(t.component).deleted);
  for (ObjectId o : t.letters) EXPECT_EQ(t.doc.stores().objects.at(o).owner(), t.component);
  EXPECT_EQ(t.doc.stores().undo_stack.top_ptr(), before.stores().undo_stack.top_ptr());
}

TEST(PlaceTextUndoDeathTest, ConsumedScaffoldingIsNeverUndoneAlone) {
  PlacedText t;
  const auto& members = t.doc.stores().undo_stack.top_ptr()->get_if<action::PlaceTextCompound>()->actions;
  t.doc.record(members[3]);
  EXPECT_DEATH((void)doctest::undo_checked(t.doc), "only ever undone inside its text placement");
}

}  // namespace
}  // namespace zuv::kernel
