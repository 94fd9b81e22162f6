// Sketch gestures, sketch transforms, region commit, and their undo and redo; the compound frame.
#include <gtest/gtest.h>

#include <numbers>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/naming.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {
namespace {

using doctest::P;

// Returns null both for an empty undo stack and for a top record of another kind, so a caller that
// is unsure of the last record tests the pointer first. The pointer refers to the record held by
// the stack; read it before the stack changes.
const action::SketchGesture* top_gesture(const Document& doc) {
  return doc.stores().undo_stack.top() ? doc.stores().undo_stack.top()->get_if<action::SketchGesture>() : nullptr;
}

// Undoing the gesture that first drew a sketch does more than empty it: the sketch also joins
// consumed_sketches, which hides it. Redo has to reverse both effects.
TEST(SketchGesture, FreshSketchRecordsOneGestureAndUndoHidesIt) {
  Document doc;
  const SketchId s = doctest::draw_fresh(doc, doctest::rect(0, 0, 1, 1));
  ASSERT_EQ(doc.stores().undo_stack.size(), 1u);
  const auto* g = top_gesture(doc);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->began_fresh);
  // The record keeps the edge count from before and after the gesture. A rectangle on an empty
  // sketch takes it from 0 to 4.
  EXPECT_EQ(g->change->edges.len_before, 0u);
  EXPECT_EQ(g->change->edges.len_after, 4u);
  // A gesture that recorded something ends the sketch's fresh state, so a later undo on the same
  // sketch must not hide it.
  EXPECT_FALSE(doc.stores().fresh_sketches.contains(s));

  auto undone = doctest::undo_checked(doc);
  doctest::expect_valid(doc);
  ASSERT_TRUE(undone.has_value());
  EXPECT_EQ(undone->sketches, std::vector<SketchId>{s});
  EXPECT_TRUE(doc.stores().consumed_sketches.contains(s));
  // The record survives under its id with no edges, which is why the lookup can be dereferenced
  // here and why redo can fill the same sketch again.
  EXPECT_EQ(doc.sketch(s)->edges.size(), 0u);
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  doctest::expect_valid(doc);
  EXPECT_FALSE(doc.stores().consumed_sketches.contains(s));
  EXPECT_EQ(doc.sketch(s)->edges.size(), 4u);
  EXPECT_EQ(doc.stores().undo_stack.size(), 1u);
  EXPECT_TRUE(doc.stores().redo_stack.empty());

  // Drawing more on the now existing sketch is not fresh; undo only swaps content back.
  ASSERT_TRUE(begin_sketch_gesture(doc, s).has_value());
  // The diagonal joins two existing corners, so the sketch goes from 4 edges to 5. Undo must give
  // back 4 and leave the sketch visible, because began_fresh is false for this record.
  ASSERT_TRUE(doc.sketch_mut(s)->add_segment(P(0, 0), P(1, 1)).has_value());
  ASSERT_TRUE(end_sketch_gesture(doc, s).has_value());
  doctest::expect_valid(doc);
  EXPECT_FALSE(top_gesture(doc)->began_fresh);
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  doctest::expect_valid(doc);
  EXPECT_FALSE(doc.stores().consumed_sketches.contains(s));
  EXPECT_EQ(doc.sketch(s)->edges.size(), 4u);
}

TEST(SketchGesture, UndoAndRedoRestoreAGrowingIslandStepByStep) {
  // A comb: each tooth crosses the spine, splitting a spine edge and adding its own pieces to the
  // one island. Every record shares most of the island's edge set with the live sketch (well
  // past one storage chunk), so a write that leaked into a shared part would show in an older
  // step.
  Document doc;
  // The sketch is marked fresh by hand. It stays visible throughout the test because the undo loop
  // further down never undoes the first gesture.
  const SketchId s = doc.insert_sketch_record(Sketch::on_plane(doctest::kXY));
  DocumentEdit::of(doc).fresh_sketches.insert(s);
  // One call is one complete gesture and so one undo record, which lets the loops below match
  // steps to snapshots one to one. A failed ASSERT inside the lambda leaves the lambda and not the
  // test.
  auto draw = [&](Point3 a, Point3 b) {
    ASSERT_TRUE(begin_sketch_gesture(doc, s).has_value());
    ASSERT_TRUE(doc.sketch_mut(s)->add_segment(a, b).has_value());
    ASSERT_TRUE(end_sketch_gesture(doc, s).has_value());
  };
  // Copies the ids out in the island's own order, so a snapshot can't change with the live sketch
  // and the later comparisons check order as well as membership. With more than one island the
  // last would win, hence the size check.
  auto island = [&] {
    std::vector<SketchEdgeId> out;
    const Sketch& sk = *doc.sketch(s);
    EXPECT_EQ(sk.islands.size(), 1u);
    for (const auto& [key, isl] : sk.islands) out.assign(isl.edges.begin(), isl.edges.end());
    return out;
  };
  draw(P(0, 0), P(200, 0));
  std::vector<std::vector<SketchEdgeId>> after;
  after.push_back(island());
  // Teeth from the middle outward, so splits land in every chunk, not only the last.
  for (int i = 0; i < 100; ++i) {
    // Even i gives 100.5, 102.5 up to 198.5; odd i gives 98.5, 96.5 down to 0.5. All the positions
    // differ and lie strictly inside the spine from 0 to 200, so a tooth never meets a spine end
    // or an earlier tooth.
    const double x = 100.0 + (i % 2 == 0 ? 1 : -1) * (0.5 + i);
    draw(P(x, -1), P(x, 1));
    after.push_back(island());
    // A tooth turns one spine edge into two and is itself cut in two by the spine, a gain of 1 + 2
    // = 3. From the single spine edge the count goes to 4 after the first tooth and to 301 after
    // the last.
    ASSERT_EQ(after.back().size(), 1 + 3 * static_cast<std::size_t>(i + 1));
  }
  doctest::expect_valid(doc);
  // Stops at k = 1, where the island is compared with after[0], the bare spine. The spine's own
  // record stays on the stack, and the unsigned index never drops below zero.
  for (std::size_t k = after.size() - 1; k > 0; --k) {
    ASSERT_TRUE(doctest::undo_checked(doc).has_value());
    ASSERT_EQ(island(), after[k - 1]) << "after undoing step " << k;
  }
  // Starts at 1 because the undo loop left the sketch in state 0. Going forward again shows that
  // the undos did not alter the content the redos depend on.
  for (std::size_t k = 1; k < after.size(); ++k) {
    ASSERT_TRUE(doctest::redo_checked(doc).has_value());
    ASSERT_EQ(island(), after[k]) << "after redoing step " << k;
  }
  // Drawing after the redo writes into the restored set, not a record's.
  draw(P(0.25, -1), P(0.25, 1));
  // The new tooth at 0.25 splits the spine piece between 0 and the leftmost tooth at 0.5, so the
  // same gain of 3 applies: 301 becomes 304.
  EXPECT_EQ(island().size(), after.back().size() + 3);
  // If the last drawing had written into storage shared with a record, this undo would bring back
  // something other than the final snapshot.
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_EQ(island(), after.back());
}

TEST(SketchGesture, NothingDrawnRecordsNothing) {
  Document doc;
  const SketchId s = doc.insert_sketch_record(Sketch::on_plane(doctest::kXY));
  DocumentEdit::of(doc).fresh_sketches.insert(s);
  ASSERT_TRUE(begin_sketch_gesture(doc, s).has_value());
  auto end = end_sketch_gesture(doc, s);
  ASSERT_TRUE(end.has_value());
  // An empty change is a success, not an error: the gesture closes normally and merely has nothing
  // to report.
  EXPECT_TRUE(end->empty());
  EXPECT_TRUE(doc.stores().undo_stack.empty());
  // The sketch keeps its fresh mark, so the gesture that eventually draws something can still be
  // recorded as the first one.
  EXPECT_TRUE(doc.stores().fresh_sketches.contains(s));

  // Re-tracing an existing edge changes nothing either.
  const SketchId t = doctest::draw_fresh(doc, doctest::rect(0, 0, 1, 1));
  ASSERT_TRUE(begin_sketch_gesture(doc, t).has_value());
  ASSERT_TRUE(doc.sketch_mut(t)->add_segment(P(0, 0), P(1, 0)).has_value());
  ASSERT_TRUE(end_sketch_gesture(doc, t).has_value());
  doctest::expect_valid(doc);
  // The one record is from drawing the rectangle. The traced segment coincides with its bottom
  // edge, so the sketch holds the same content at both ends of the gesture.
  EXPECT_EQ(doc.stores().undo_stack.size(), 1u);
}

TEST(SketchGesture, OneOpenGestureAtATime) {
  Document doc;
  const SketchId s = doc.insert_sketch_record(Sketch::on_plane(doctest::kXY));
  const SketchId t = doc.insert_sketch_record(Sketch::on_plane(doctest::kXY));
  ASSERT_TRUE(begin_sketch_gesture(doc, s).has_value());
  // A refused begin must leave the open gesture as it was; the next check reads the stored sketch
  // id to show that t did not replace s.
  EXPECT_EQ(begin_sketch_gesture(doc, t).error().kind(), DocErrorKind::SketchGestureAlreadyOpen);
  EXPECT_EQ(doc.stores().sketch_gesture->sketch, s);
  // Ending with the wrong sketch id is refused and does not close the gesture of s, which can
  // still be ended properly afterwards.
  EXPECT_EQ(end_sketch_gesture(doc, t).error().kind(), DocErrorKind::SketchGestureNotOpen);
  ASSERT_TRUE(doc.stores().sketch_gesture.has_value());
  ASSERT_TRUE(end_sketch_gesture(doc, s).has_value());
  doctest::expect_valid(doc);
  EXPECT_FALSE(doc.stores().sketch_gesture.has_value());
  EXPECT_EQ(end_sketch_gesture(doc, s).error().kind(), DocErrorKind::SketchGestureNotOpen);
  EXPECT_EQ(begin_sketch_gesture(doc, SketchId{77, 1}).error().kind(), DocErrorKind::UnknownSketch);

  // A sketch consumed while its gesture was open: the gesture closes, nothing is recorded.
  ASSERT_TRUE(begin_sketch_gesture(doc, t).has_value());
  ASSERT_TRUE(doc.sketch_mut(t)->add_segment(P(0, 0), P(1, 0)).has_value());
  // Writes the consumed set directly, which adds no undo record. That is why the stack can be
  // checked for emptiness at the end.
  DocumentEdit::of(doc).consumed_sketches.insert(t);
  // Although it reports an error, this call still clears the open gesture. Otherwise the vanished
  // sketch would block later begin calls.
  EXPECT_EQ(end_sketch_gesture(doc, t).error().kind(), DocErrorKind::UnknownSketch);
  EXPECT_FALSE(doc.stores().sketch_gesture.has_value());
  EXPECT_TRUE(doc.stores().undo_stack.empty());
}

TEST(DocSketchTransform, RefusalsChangeNothingAndUndoRestores) {
  Document doc;
  const SketchId s = doctest::draw_fresh(doc, doctest::rect(0, 0, 1, 1));
  // Holds on to the sketch object itself, not a copy. The refusal check below compares pointers,
  // so even replacing the sketch by an equal one would fail it.
  const auto before = doc.sketch_ptr(s);
  const std::size_t depth = doc.stores().undo_stack.size();

  // Mirroring in x has determinant -1 and is refused as a reflection, even though the matrix can
  // be inverted.
  auto mirror = transform_sketch(doc, s, Transform::diagonal(-1, 1, 1));
  ASSERT_FALSE(mirror.has_value());
  EXPECT_EQ(mirror.error().kind(), DocErrorKind::Transform);
  EXPECT_EQ(refusal_name(mirror.error()), "Reflection");
  // Both the sketch id and the matrix are bad here, and the matrix error is reported, so the
  // transform is judged before the sketch is looked up. The identity on the next check gets past
  // that stage and exposes the unknown id.
  auto singular = transform_sketch(doc, SketchId{99, 1}, Transform::diagonal(0, 1, 1));
  EXPECT_EQ(refusal_name(singular.error()), "Singular");
  EXPECT_EQ(transform_sketch(doc, SketchId{99, 1}, Transform::identity()).error().kind(), DocErrorKind::UnknownSketch);
  EXPECT_EQ(doc.sketch_ptr(s), before);
  EXPECT_EQ(doc.stores().undo_stack.size(), depth);

  const Transform move = Transform::translation({2, 0, 0});
  auto moved = transform_sketch(doc, s, move);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->sketches, std::vector<SketchId>{s});
  // A copy by value, since undo and redo change the live sketch. From here on content is compared,
  // not pointers.
  const Sketch after = *doc.sketch(s);
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  doctest::expect_valid(doc);
  EXPECT_TRUE(*doc.sketch(s) == *before);
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  doctest::expect_valid(doc);
  EXPECT_TRUE(*doc.sketch(s) == after);
}

// The rectangle's edges border no other region, so extruding it leaves the sketch empty and
// consumed. Undo must restore the drawing, the region and the right to edit, and hide the object.
TEST(RegionCommit, LoneRectangleIsUsedUpAndUndoBringsTheRegionBack) {
  Document doc;
  const SketchId s = doctest::draw_fresh(doc, doctest::rect(0, 0, 2, 1));
  const SketchRegionId region = doctest::only_region(doc, s);
  const Sketch drawn = *doc.sketch(s);

  auto ex = extrude_region(doc, s, region, 2.0);
  doctest::expect_valid(doc);
  ASSERT_TRUE(ex.has_value());
  const ObjectId obj = ex->first;
  EXPECT_EQ(ex->second.objects, std::vector<ObjectId>{obj});
  EXPECT_EQ(ex->second.sketches, std::vector<SketchId>{s});
  // Four side faces, one for each rectangle edge, plus two caps.
  EXPECT_EQ(doc.object(obj)->faces.size(), 6u);
  EXPECT_TRUE(doc.stores().consumed_sketches.contains(s));
  // A consumed sketch refuses write access but can still be read, and what is read is the emptied
  // record.
  EXPECT_EQ(doc.sketch_mut(s), nullptr);
  EXPECT_EQ(doc.sketch(s)->edges.size(), 0u);
  EXPECT_EQ(doc.sketch(s)->vertices.size(), 0u);
  const auto* rec = doc.stores().undo_stack.top()->get_if<action::CreatedObject>();
  ASSERT_NE(rec, nullptr);
  // The record carries the removed outline, 4 edges and 4 points, because the sketch no longer
  // holds it and undo has to draw it back.
  EXPECT_EQ(rec->scaffolding->edges.size(), 4u);
  EXPECT_EQ(rec->scaffolding->points.size(), 4u);
  EXPECT_TRUE(rec->consumed);
  EXPECT_EQ(doc.world_object_ids(), std::vector<ObjectId>{obj});

  auto undone = doctest::undo_checked(doc);
  doctest::expect_valid(doc);
  ASSERT_TRUE(undone.has_value());
  EXPECT_EQ(undone->objects, std::vector<ObjectId>{obj});
  EXPECT_EQ(undone->sketches, std::vector<SketchId>{s});
  EXPECT_FALSE(doc.stores().consumed_sketches.contains(s));
  // Undo flags the object as deleted and keeps its record, so redo can revive it under the same
  // id.
  EXPECT_TRUE(doc.stores().objects.at(obj).deleted);
  EXPECT_TRUE(doc.world_object_ids().empty());
  EXPECT_EQ(doc.sketch(s)->edges.size(), 4u);
  ASSERT_EQ(doc.sketch(s)->regions.size(), 1u);
  // The region is looked up afresh after the undo instead of reusing the earlier id, so the test
  // does not demand that the id survives.
  auto profile = doc.sketch(s)->profile((*doc.sketch(s)->regions.begin()).first);
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(profile->outer.size(), 4u);
  EXPECT_NE(doc.sketch_mut(s), nullptr);

  auto redone = doctest::redo_checked(doc);
  doctest::expect_valid(doc);
  ASSERT_TRUE(redone.has_value());
  EXPECT_TRUE(doc.stores().consumed_sketches.contains(s));
  EXPECT_FALSE(doc.stores().objects.at(obj).deleted);
  EXPECT_EQ(doc.sketch(s)->edges.size(), 0u);
  EXPECT_TRUE(doc.stores().undo_stack.top()->get_if<action::CreatedObject>()->consumed);
  (void)drawn;
}

TEST(RegionCommit, SharedEdgeStaysAndTheSketchStaysUsable) {
  Document doc;
  const SketchId s = doc.insert_sketch_record(Sketch::on_plane(doctest::kXY));
  ASSERT_TRUE(begin_sketch_gesture(doc, s).has_value());
  doctest::draw_ring(*doc.sketch_mut(s), doctest::rect(0, 0, 2, 1));
  ASSERT_TRUE(doc.sketch_mut(s)->add_segment(P(1, 0), P(1, 1)).has_value());
  ASSERT_TRUE(end_sketch_gesture(doc, s).has_value());
  doctest::expect_valid(doc);
  // The segment at x = 1 cuts the bottom and top edges in two and adds itself: 4 + 2 + 1 = 7 edges
  // around two unit squares.
  ASSERT_EQ(doc.sketch(s)->regions.size(), 2u);
  // Relies on the first region in key order being the left square; the counts and the crossing
  // line in these tests are chosen for that one.
  const SketchRegionId left = (*doc.sketch(s)->regions.begin()).first;

  ASSERT_TRUE(extrude_region(doc, s, left, 1.0).has_value());
  EXPECT_FALSE(doc.stores().consumed_sketches.contains(s));
  EXPECT_EQ(doc.sketch(s)->regions.size(), 1u);
  EXPECT_EQ(doc.sketch(s)->edges.size(), 4u);  // the right square keeps the shared edge
  const auto* rec = doc.stores().undo_stack.top()->get_if<action::CreatedObject>();
  // The left square has four edges, but the one at x = 1 also bounds the right square and must
  // stay. So 3 of 7 edges go, and of its corners only the two at x = 0.
  EXPECT_EQ(rec->scaffolding->edges.size(), 3u);
  EXPECT_EQ(rec->scaffolding->points.size(), 2u);
  EXPECT_FALSE(rec->consumed);

  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  doctest::expect_valid(doc);
  EXPECT_EQ(doc.sketch(s)->regions.size(), 2u);
  EXPECT_EQ(doc.sketch(s)->edges.size(), 7u);
}

TEST(RegionCommit, UndoRefusedWhenLaterDrawingCrossesTheOutline) {
  Document doc;
  const SketchId s = doc.insert_sketch_record(Sketch::on_plane(doctest::kXY));
  ASSERT_TRUE(begin_sketch_gesture(doc, s).has_value());
  doctest::draw_ring(*doc.sketch_mut(s), doctest::rect(0, 0, 2, 1));
  ASSERT_TRUE(doc.sketch_mut(s)->add_segment(P(1, 0), P(1, 1)).has_value());
  ASSERT_TRUE(end_sketch_gesture(doc, s).has_value());
  doctest::expect_valid(doc);
  const SketchRegionId left = (*doc.sketch(s)->regions.begin()).first;
  ASSERT_TRUE(extrude_region(doc, s, left, 1.0).has_value());
  // A line drawn since, across where the left square's outline was.
  ASSERT_TRUE(doc.sketch_mut(s)->add_segment(P(0.5, -1), P(0.5, 2)).has_value());
  // The crossing line was added outside a gesture, so it has no undo record and the extrusion is
  // still on top. At x = 0.5 it passes through the places of the removed bottom and top edges.
  const Sketch crossed = *doc.sketch(s);
  const std::size_t depth = doc.stores().undo_stack.size();
  auto refused = doctest::undo_checked(doc);
  doctest::expect_valid(doc);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DocErrorKind::Sketch);
  EXPECT_EQ(refusal_name(refused.error()), "RestoreConflicts");
  // A refused undo leaves its record on the stack, with sketch and object untouched, so undo can
  // be tried again once the conflict is gone.
  EXPECT_EQ(doc.stores().undo_stack.size(), depth);
  EXPECT_TRUE(*doc.sketch(s) == crossed);
  // The extruded object is the last key and must still be live. An undo that deleted it before
  // finding the sketch conflict would fail here.
  EXPECT_FALSE(doc.stores().objects.at(doc.stores().objects.key_list().back()).deleted);
}

TEST(UndoFrame, EmptyStacksAndTheCompoundOrder) {
  Document doc;
  EXPECT_EQ(doctest::undo_checked(doc).error().kind(), DocErrorKind::NothingToUndo);
  EXPECT_EQ(doctest::redo_checked(doc).error().kind(), DocErrorKind::NothingToRedo);
  EXPECT_EQ(doctest::undo_checked(doc).error().message(), "nothing to undo");

  const ObjectId o = doc.insert_object_record(*from_extrusion(doctest::profile_of(doctest::rect(0, 0, 1, 1)), 1.0));
  // A transaction of three renames folded into one compound record.
  const std::size_t len = doc.stores().undo_stack.size();
  for (const char* n : {"a", "b", "c"}) ASSERT_TRUE(set_node_name(doc, o, std::string(n)).has_value());
  // Takes the three rename records off the stack, back down to the depth noted before them, so
  // that a single compound can stand in their place.
  auto recs = DocumentEdit::of(doc).undo_stack.take_above(len);
  ASSERT_EQ(recs.size(), 3u);
  doc.record(DocAction{action::Compound{recs, CompoundMeta{"rename thrice", std::nullopt}}});
  EXPECT_EQ(doc.stores().undo_stack.size(), 1u);
  EXPECT_EQ(doc.stores().undo_stack.top()->label(), "rename thrice");
  const auto undo_pushes = doc.stores().undo_stack.pushes();
  const auto redo_pushes = doc.stores().redo_stack.pushes();

  auto undone = doctest::undo_checked(doc);
  doctest::expect_valid(doc);
  ASSERT_TRUE(undone.has_value());
  EXPECT_EQ(undone->objects, std::vector<ObjectId>{o});  // merged: reported once
  // Inner records are undone last first: c to b, b to a, a to no name. In forward order the name
  // would end as b.
  EXPECT_EQ(doc.stores().objects.at(o).name, std::nullopt);
  EXPECT_EQ(doc.stores().undo_stack.size(), 0u);
  EXPECT_EQ(doc.stores().redo_stack.size(), 1u);
  // The counters count pushes, not depth. The three inner records pass through the undo stack
  // again (+3), and the redo stack receives them one by one and then the folded compound (3 + 1 =
  // 4).
  EXPECT_EQ(doc.stores().undo_stack.pushes(), undo_pushes + 3);
  EXPECT_EQ(doc.stores().redo_stack.pushes(), redo_pushes + 4);

  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  doctest::expect_valid(doc);
  EXPECT_EQ(doc.stores().objects.at(o).name, std::string("c"));
  EXPECT_EQ(doc.stores().undo_stack.size(), 1u);
  EXPECT_TRUE(doc.stores().redo_stack.empty());

  // An empty compound moves between the stacks with an empty change.
  doc.record(DocAction{action::Compound{}});
  auto empty = doctest::undo_checked(doc);
  doctest::expect_valid(doc);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(doc.stores().redo_stack.size(), 1u);

  // A new edit after an undo empties the redo stack but keeps its counter.
  const auto kept = doc.stores().redo_stack.pushes();
  ASSERT_TRUE(set_node_name(doc, o, std::string("d")).has_value());
  EXPECT_TRUE(doc.stores().redo_stack.empty());
  EXPECT_EQ(doc.stores().redo_stack.pushes(), kept);
}

TEST(UndoFrame, FailingInnerRecordRestoresTheWholeCompound) {
  Document doc;
  const SketchId s = doc.insert_sketch_record(Sketch::on_plane(doctest::kXY));
  ASSERT_TRUE(begin_sketch_gesture(doc, s).has_value());
  doctest::draw_ring(*doc.sketch_mut(s), doctest::rect(0, 0, 2, 1));
  ASSERT_TRUE(doc.sketch_mut(s)->add_segment(P(1, 0), P(1, 1)).has_value());
  ASSERT_TRUE(end_sketch_gesture(doc, s).has_value());
  doctest::expect_valid(doc);
  const SketchRegionId left = (*doc.sketch(s)->regions.begin()).first;
  // Noted after the drawing gesture, so the compound below holds the extrusion and the rename but
  // not the sketch's own record.
  const std::size_t len = doc.stores().undo_stack.size();
  auto ex = extrude_region(doc, s, left, 1.0);
  doctest::expect_valid(doc);
  ASSERT_TRUE(ex.has_value());
  ASSERT_TRUE(set_node_name(doc, ex->first, std::string("block")).has_value());
  doc.record(DocAction{
      action::Compound{DocumentEdit::of(doc).undo_stack.take_above(len), CompoundMeta{"t", std::string("mcp")}}});
  // Crossing the removed outline makes the inner commit's undo fail.
  ASSERT_TRUE(doc.sketch_mut(s)->add_segment(P(0.5, -1), P(0.5, 2)).has_value());
  // Taken after the crossing line, so the state to return to includes that line.
  const Document before = doc;
  // The rename is undone first and succeeds; the extrusion then fails. The name block checked
  // below shows that the step already undone was put back.
  auto r = doctest::undo_checked(doc);
  doctest::expect_valid(doc);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(refusal_name(r.error()), "RestoreConflicts");
  doctest::expect_same_identity(doc, before);
  EXPECT_EQ(doc.stores().objects.at(ex->first).name, std::string("block"));
  EXPECT_EQ(doc.stores().undo_stack.top()->label(), "t");
}

}  // namespace
}  // namespace zuv::kernel
