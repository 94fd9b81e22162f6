// Document booleans and slicing: operand checks in order, results in place of the operands,
// result groups named after the operation, undo and redo of both actions, and both edits inside
// group and component editing sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/components.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/materials.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/document/undo_engine.hpp"
#include "kernel/model/packed_solid.hpp"
#include "kernel/ops/boolean.hpp"
#include "kernel/ops/split_solids.hpp"
#include "kernel/serialize/save.hpp"
#include "support/solids.hpp"

namespace zuv::kernel {
namespace {

using doctest::expect_tree_consistent;
using doctest::expect_valid;
using doctest::tree_state;
using fixtures::make_box;
using fixtures::make_open_box;

using fixtures::volume;

GroupId add_group(Document& doc, std::vector<ObjectId> members, std::optional<std::string> name = std::nullopt) {
  const GroupId g = doc.insert_group_record(GroupRecord{{}, std::move(name), {}, std::nullopt, std::nullopt, false});
  for (ObjectId o : members) {
    doc.set_node_parent(NodeId{o}, g);
    DocumentEdit::of(doc).groups.at_mut(g).members.emplace_back(o);
  }
  return g;
}

TEST(DocBoolean, UnionReplacesOperandsAndUndoRestoresThem) {
  Document doc;
  Object a = make_box({0, 0, 0}, {2, 2, 2});
  a.material = MaterialId{5, 1};
  const ObjectId oa = doc.insert_object_record(a);
  const ObjectId ob = doc.insert_object_record(make_box({1, 1, 1}, {3, 3, 3}));
  auto r = boolean_nodes(doc, boolean::kUnion, NodeId{oa}, NodeId{ob});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  expect_valid(doc);
  const ObjectId result = std::get<ObjectId>(r->first);
  EXPECT_NEAR(volume(*doc.object(result)), 15.0, 1e-12);
  EXPECT_EQ(doc.object(result)->material, a.material);
  // Merged back: three L-shaped faces and three squares from each box.
  EXPECT_EQ(doc.object(result)->faces.size(), 12u);
  EXPECT_TRUE(doc.stores().objects.at(oa).deleted && doc.stores().objects.at(ob).deleted);
  EXPECT_EQ(r->second.objects, (std::vector<ObjectId>{oa, ob, result}));

  auto undone = doctest::undo_checked(doc);
  ASSERT_TRUE(undone.has_value());
  expect_valid(doc);
  EXPECT_FALSE(doc.stores().objects.at(oa).deleted || doc.stores().objects.at(ob).deleted);
  EXPECT_TRUE(doc.stores().objects.at(result).deleted);
  EXPECT_EQ(undone->objects, (std::vector<ObjectId>{oa, ob, result}));
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_TRUE(doc.stores().objects.at(oa).deleted && !doc.stores().objects.at(result).deleted);
  expect_valid(doc);
}

TEST(DocBoolean, SplittingSubtractMakesANamedGroup) {
  Document doc;
  const ObjectId oa = doc.insert_object_record(make_box({0, 0, 0}, {3, 1, 1}));
  const ObjectId ob = doc.insert_object_record(make_box({1, -1, -1}, {2, 2, 2}));
  auto r = boolean_nodes(doc, boolean::kSubtract, NodeId{oa}, NodeId{ob});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  expect_valid(doc);
  const GroupId g = std::get<GroupId>(r->first);
  EXPECT_EQ(doc.stores().groups.at(g).name, "Object \u2212 Object");
  ASSERT_EQ(doc.stores().groups.at(g).members.size(), 2u);
  const auto gsid = doc.sid_of(EntityRef{g});
  for (const NodeId& m : doc.stores().groups.at(g).members) {
    EXPECT_LT(*gsid, *doc.sid_of(EntityRef{std::get<ObjectId>(m)}));
    EXPECT_NEAR(volume(*doc.object(std::get<ObjectId>(m))), 1.0, 1e-12);
  }
  auto undone = doctest::undo_checked(doc);
  ASSERT_TRUE(undone.has_value());
  EXPECT_TRUE(doc.stores().groups.at(g).deleted);
  EXPECT_EQ(undone->groups, (std::vector<GroupId>{g}));
  expect_valid(doc);
}

TEST(DocBoolean, GroupOperandIsFusedFirst) {
  Document doc;
  const ObjectId o1 = doc.insert_object_record(make_box({0, 0, 0}, {2, 1, 1}));
  const ObjectId o2 = doc.insert_object_record(make_box({1, 0, 0}, {3, 1, 1}));
  const GroupId frame = add_group(doc, {o1, o2}, "Frame");
  const ObjectId ob = doc.insert_object_record(make_box({5, 0, 0}, {6, 1, 1}));
  auto r = boolean_nodes(doc, boolean::kUnion, NodeId{frame}, NodeId{ob});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const GroupId g = std::get<GroupId>(r->first);
  EXPECT_EQ(doc.stores().groups.at(g).name, "Frame \u222A Object");
  EXPECT_TRUE(doc.stores().groups.at(frame).deleted && doc.stores().objects.at(o1).deleted &&
              doc.stores().objects.at(o2).deleted);
  expect_valid(doc);
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_FALSE(doc.stores().groups.at(frame).deleted || doc.stores().objects.at(o1).deleted);
  expect_valid(doc);
}

TEST(DocBoolean, RefusalsChangeNothing) {
  Document doc;
  const ObjectId box = doc.insert_object_record(make_box());
  const ObjectId far = doc.insert_object_record(make_box({5, 5, 5}, {6, 6, 6}));
  const ObjectId touching = doc.insert_object_record(make_box({1, 0, 0}, {2, 1, 1}));
  const ObjectId edge_touch = doc.insert_object_record(make_box({1, 1, 0}, {2, 2, 1}));
  const GroupId empty = add_group(doc, {});
  const ObjectId inner = doc.insert_object_record(make_box({0, 0, 3}, {1, 1, 4}));
  const ObjectId open = doc.insert_object_record(make_open_box({0, 0, 5}, {1, 1, 6}));
  const GroupId holder = add_group(doc, {inner, open});
  struct Case {
    const char* name;
    std::uint8_t op;
    NodeId a, b;
    std::string code, message;
  };
  const Case cases[] = {
      {"same node", boolean::kUnion, NodeId{box}, NodeId{box}, "DegenerateContact",
       "operands touch degenerately; no manifold result exists"},
      {"empty group", boolean::kUnion, NodeId{box}, NodeId{empty}, "BooleanOperandEmpty",
       "the selection contains no solids to combine"},
      {"open member", boolean::kUnion, NodeId{box}, NodeId{holder}, "BooleanOperandNotSolid",
       "an object in the second selection is not a watertight solid"},
      {"grouped", boolean::kUnion, NodeId{inner}, NodeId{box}, "GroupedOperand",
       "cannot combine, slice, or push-through an object inside a group \u2014 ungroup it first"},
      {"disjoint intersect", boolean::kIntersect, NodeId{box}, NodeId{far}, "EmptyResult", "boolean result is empty"},
      // Only the shared face would remain, and facing regions are dropped: nothing is left.
      {"face contact intersect", boolean::kIntersect, NodeId{box}, NodeId{touching}, "EmptyResult",
       "boolean result is empty"},
      {"edge contact union", boolean::kUnion, NodeId{box}, NodeId{edge_touch}, "DegenerateContact",
       "operands touch degenerately; no manifold result exists"},
      {"stale", boolean::kUnion, NodeId{ObjectId{99, 1}}, NodeId{box}, "UnknownObject", ""},
  };
  const Document before = doc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = boolean_nodes(doc, c.op, c.a, c.b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(refusal_name(r.error()), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_EQ(doc.world_object_ids(), before.world_object_ids());
    EXPECT_EQ(doc.group_ids(), before.group_ids());
    EXPECT_EQ(doc.next_sid(), before.next_sid());
    EXPECT_EQ(doc.stores().undo_stack.size(), before.stores().undo_stack.size());
  }
}

// A component instance on either side, or inside a group operand, is refused with nothing
// changed; once exploded, the same solid combines.
TEST(DocBoolean, InstanceOperandsAreRefusedUntilExploded) {
  Document doc;
  const ObjectId box = doc.insert_object_record(make_box({0, 0, 0}, {2, 2, 2}));
  const ObjectId part = doc.insert_object_record(make_box({1, 1, 1}, {3, 3, 3}));
  auto made = make_component(doc, {NodeId{part}});
  ASSERT_TRUE(made.has_value()) << made.error().debug();
  const auto [def, inst] = made->first;
  auto second = place_instance(doc, def, Transform::translation({10, 0, 0}));
  ASSERT_TRUE(second.has_value());
  const ObjectId lone = doc.insert_object_record(make_box({5, 0, 0}, {6, 1, 1}));
  auto holder = group_nodes(doc, {NodeId{second->first}, NodeId{lone}});
  ASSERT_TRUE(holder.has_value());
  struct Case {
    const char* name;
    NodeId a, b;
  };
  const Case cases[] = {
      {"instance second", NodeId{box}, NodeId{inst}},
      {"instance first", NodeId{inst}, NodeId{box}},
      {"group holding an instance", NodeId{box}, NodeId{*holder}},
  };
  const Document before = doc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint8_t op : {boolean::kUnion, boolean::kSubtract, boolean::kIntersect}) {
      auto r = boolean_nodes(doc, op, c.a, c.b);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(refusal_name(r.error()), "BooleanOperandHasInstance");
      EXPECT_EQ(r.error().message(),
                "cannot combine a component instance \u2014 explode it (or make it unique, then explode) first");
      EXPECT_EQ(doc.world_object_ids(), before.world_object_ids());
      EXPECT_EQ(doc.group_ids(), before.group_ids());
      EXPECT_EQ(doc.stores().undo_stack.size(), before.stores().undo_stack.size());
    }
  }
  auto exploded = explode_instance(doc, inst);
  ASSERT_TRUE(exploded.has_value());
  ASSERT_EQ(exploded->objects.size(), 1u);
  auto r = boolean_nodes(doc, boolean::kUnion, NodeId{box}, NodeId{exploded->objects.front()});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_NEAR(volume(*doc.object(std::get<ObjectId>(r->first))), 15.0, 1e-12);
  expect_valid(doc);
}

TEST(DocSlice, CutsIntoTwoObjectsAndUndoBringsTheSourceBack) {
  Document doc;
  const ObjectId cube = doc.insert_object_record(make_box());
  auto r = slice_object(doc, cube, Plane{{0, 0, 1}, 0.5});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  expect_valid(doc);
  const auto [pos, neg] = *r;
  EXPECT_LT(*doc.sid_of(EntityRef{pos}), *doc.sid_of(EntityRef{neg}));
  EXPECT_EQ(doc.object(pos)->faces.size(), 6u);
  EXPECT_EQ(doc.object(neg)->faces.size(), 6u);
  EXPECT_TRUE(doc.stores().objects.at(cube).deleted);
  auto undone = doctest::undo_checked(doc);
  ASSERT_TRUE(undone.has_value());
  EXPECT_EQ(undone->objects, (std::vector<ObjectId>{cube, pos, neg}));
  EXPECT_FALSE(doc.stores().objects.at(cube).deleted);
  EXPECT_TRUE(doc.stores().objects.at(pos).deleted && doc.stores().objects.at(neg).deleted);
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_TRUE(doc.stores().objects.at(cube).deleted);
  expect_valid(doc);

  auto missed = slice_object(doc, pos, Plane{{0, 0, 1}, 0.5});
  ASSERT_FALSE(missed.has_value());
  EXPECT_EQ(refusal_name(missed.error()), "PlaneMissesSolid");
  auto gone = slice_object(doc, cube, Plane{{0, 0, 1}, 0.5});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(refusal_name(gone.error()), "UnknownObject");
}

// A plate drilled hole by hole: the plates used up keep their solids packed once they are large,
// and undoing the whole chain and redoing it passes through the very same states, each plate
// equal under its key and the saved file the same to the byte. Twice, so that packing after a
// redo and unpacking after an undo are both walked.
TEST(DocBoolean, UndoAndRedoThroughAChainOfSubtractsRestoreEveryStateExactly) {
  Document doc;
  const ObjectId first = doc.insert_object_record(make_box({0, 0, 0}, {12, 8, 1}));
  std::vector<ObjectId> cutters;
  for (int i = 0; i < 6; ++i)
    cutters.push_back(doc.insert_object_record(fixtures::make_cylinder(
        {.segments = 64, .radius = 0.8, .height = 3.0, .centre = {2.0 + 4.0 * (i % 3), 2.0 + 4.0 * (i / 3), -1.0}})));
  struct State {
    ObjectId plate;
    std::shared_ptr<const Object> solid;
    std::vector<std::uint8_t> saved;
  };
  const auto state_of = [&](ObjectId plate) {
    auto bytes = save_document(doc);
    EXPECT_TRUE(bytes.has_value());
    return State{plate, doc.object_ptr(plate), bytes.value_or(std::vector<std::uint8_t>{})};
  };
  std::vector<State> states{state_of(first)};
  for (ObjectId cutter : cutters) {
    auto r = boolean_nodes(doc, boolean::kSubtract, NodeId{states.back().plate}, NodeId{cutter});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    expect_valid(doc);
    states.push_back(state_of(std::get<ObjectId>(r->first)));
  }
  // Held only packed; a record an undo or redo brought back keeps its bytes beside the solid.
  const auto packed = [&](ObjectId o) {
    const ObjectRecord& rec = doc.stores().objects.at(o);
    EXPECT_TRUE(rec.object != nullptr || rec.packed != nullptr) << o.debug();
    return rec.object == nullptr;
  };
  // The box and the plate of one hole are small, and so are the cutters: they stay whole.
  EXPECT_FALSE(packed(states[0].plate) || packed(states[1].plate) || packed(cutters.front()));
  for (std::size_t i = 2; i + 1 < states.size(); ++i) EXPECT_TRUE(packed(states[i].plate)) << i;

  const auto expect_state = [&](const State& s) {
    const ObjectRecord& rec = doc.stores().objects.at(s.plate);
    ASSERT_FALSE(rec.deleted);
    ASSERT_NE(rec.object, nullptr);
    EXPECT_TRUE(*rec.object == *s.solid) << s.plate.debug();
    auto bytes = save_document(doc);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(*bytes == s.saved) << s.plate.debug();
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (std::size_t i = states.size() - 1; i-- > 0;) {
      ASSERT_TRUE(doctest::undo_checked(doc).has_value());
      expect_state(states[i]);
    }
    for (std::size_t i = 1; i < states.size(); ++i) EXPECT_TRUE(doc.stores().objects.at(states[i].plate).deleted);
    EXPECT_TRUE(packed(states.back().plate));
    for (std::size_t i = 1; i < states.size(); ++i) {
      ASSERT_TRUE(doctest::redo_checked(doc).has_value());
      expect_state(states[i]);
    }
  }
  EXPECT_TRUE(packed(states[states.size() - 2].plate));
}

// A plate an undo brought back keeps the bytes it came from, and the undo that takes it away
// again packs nothing; once the plate is painted those bytes are another solid's, and the cut
// that uses the painted plate up packs it anew, so the undo of that cut gives the paint back.
TEST(DocBoolean, APlateBroughtBackKeepsItsBytesUntilItIsEdited) {
  Document doc;
  std::vector<ObjectId> plates{doc.insert_object_record(make_box({0, 0, 0}, {12, 8, 1}))};
  const auto cut = [&](ObjectId plate, double x) {
    const ObjectId cutter = doc.insert_object_record(
        fixtures::make_cylinder({.segments = 64, .radius = 0.8, .height = 3.0, .centre = {x, 4.0, -1.0}}));
    auto r = boolean_nodes(doc, boolean::kSubtract, NodeId{plate}, NodeId{cutter});
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r ? std::get<ObjectId>(r->first) : ObjectId{};
  };
  for (double x : {2.0, 4.0, 6.0, 8.0}) plates.push_back(cut(plates.back(), x));
  const ObjectId plate = plates[3];
  const auto record = [&]() -> const ObjectRecord& { return doc.stores().objects.at(plate); };
  ASSERT_TRUE(record().deleted && record().object == nullptr) << "the plate of three holes is packed once used up";

  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  ASSERT_TRUE(record().object && record().packed);
  EXPECT_TRUE(record().packed->packs(record().object));
  const PackedSolid* kept = record().packed.get();
  const Object solid = *record().object;
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_EQ(record().object, nullptr);
  EXPECT_EQ(record().packed.get(), kept) << "taking the plate away again packs nothing";
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_TRUE(*record().object == solid);

  // Painted, the plate is another solid: its bytes no longer pack it.
  const MaterialId red = doc.insert_material_record(Material{"red", std::nullopt, Rgba{255, 0, 0, 255}});
  const FaceId face = record().object->faces.keys().list().front();
  ASSERT_TRUE(paint_face(doc, plate, face, red).has_value());
  EXPECT_FALSE(record().packed && record().packed->packs(record().object));
  const Object painted = *record().object;
  ASSERT_FALSE(painted == solid);
  const ObjectId next = cut(plate, 10.0);
  EXPECT_TRUE(record().deleted && record().object == nullptr);
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_TRUE(doc.stores().objects.at(next).deleted);
  ASSERT_NE(record().object, nullptr);
  EXPECT_TRUE(*record().object == painted);
  EXPECT_EQ(record().object->faces.at(face).material, red);
}

// ---- Transactions undone and redone as one entry ----------------------------------------------

/// The solid of a record, whole or packed.
Object solid_of(const ObjectRecord& r) {
  if (r.object) return *r.object;
  EXPECT_TRUE(r.packed != nullptr) << "an object record holds a solid";
  return r.packed ? r.packed->unpack() : Object{};
}

/// Everything a step must put back, compared record by record: the object store's keys, each
/// record's flag, placement and solid (packed ones unpacked), the sketches, the stable ids and the
/// saved file. Live records hold their solids whole; deleted ones hold them packed once large.
void expect_same_documents(const Document& got, const Document& want) {
  expect_valid(got);
  const DocumentStores& g = got.stores();
  const DocumentStores& w = want.stores();
  ASSERT_EQ(g.objects.key_list(), w.objects.key_list());
  for (auto [id, r] : w.objects) {
    const ObjectRecord& mine = g.objects.at(id);
    EXPECT_EQ(mine.deleted, r.deleted) << id.debug();
    EXPECT_EQ(mine.placement, r.placement) << id.debug();
    EXPECT_TRUE(solid_of(mine) == solid_of(r)) << id.debug();
    // Live records hold their solids whole, deleted ones packed once large.
    EXPECT_TRUE(mine.deleted || mine.object != nullptr) << id.debug();
    EXPECT_TRUE(!mine.deleted || !mine.object || mine.object->half_edges.size() < ObjectRecord::kPackedMinHalfEdges)
        << id.debug();
  }
  ASSERT_EQ(g.sketches.key_list(), w.sketches.key_list());
  for (SketchId k : w.sketches.keys()) EXPECT_TRUE(*got.sketch(k) == *want.sketch(k)) << k.debug();
  EXPECT_EQ(g.consumed_sketches, w.consumed_sketches);
  EXPECT_EQ(got.sids(), want.sids());
  EXPECT_EQ(got.next_sid(), want.next_sid());
  auto a = save_document(got);
  auto b = save_document(want);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_TRUE(*a == *b) << "the saved files differ";
}

/// Two documents that take the same edits: in `folded` each transaction's records become one
/// compound entry, as the transaction runner folds them; in `plain` they stay single entries, so
/// undoing them one by one is the compound's replay member by member.
struct FoldedAndPlain : ::testing::Test {
  Document folded, plain;

  template <class Edit>
  void both(Edit&& edit) {
    edit(folded);
    edit(plain);
  }
  /// Runs `edit` on both documents as one transaction of `folded`; answers the number of
  /// records it pushed.
  template <class Edit>
  std::size_t transaction(Edit&& edit) {
    const std::size_t depth = folded.undo_depth();
    const std::size_t before = plain.undo_depth();
    both(edit);
    folded.fold_undo_above(depth, CompoundMeta{"transaction", std::nullopt});
    return plain.undo_depth() - before;
  }
  void undo(std::size_t members) {
    ASSERT_TRUE(doctest::undo_checked(folded).has_value());
    for (std::size_t i = 0; i < members; ++i) ASSERT_TRUE(doctest::undo_checked(plain).has_value());
    expect_same_documents(folded, plain);
  }
  void redo(std::size_t members) {
    ASSERT_TRUE(doctest::redo_checked(folded).has_value());
    for (std::size_t i = 0; i < members; ++i) ASSERT_TRUE(doctest::redo_checked(plain).has_value());
    expect_same_documents(folded, plain);
  }
};

ObjectId subtract(Document& doc, ObjectId a, ObjectId b) {
  auto r = boolean_nodes(doc, boolean::kSubtract, NodeId{a}, NodeId{b});
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? std::get<ObjectId>(r->first) : ObjectId{};
}

Object drill(double x, double y) {
  return fixtures::make_cylinder({.segments = 64, .radius = 0.6, .height = 3.0, .centre = {x, y, -1.0}});
}

// A transaction that drills a plate hole after hole: its undo brings the first plate back and its
// redo the last, neither passing its plates through their whole form, with every record, key,
// version, free slot and byte of the saved file as the member-by-member replay leaves them; twice,
// then a later edit and its undo.
TEST_F(FoldedAndPlain, ATransactionOfSubtractsStepsAsOneEntry) {
  ObjectId plate;
  both([&](Document& d) { plate = d.insert_object_record(make_box({0, 0, 0}, {16, 8, 1})); });
  ObjectId last = plate;
  const std::size_t members = transaction([&](Document& d) {
    ObjectId p = plate;
    for (int i = 0; i < 8; ++i) {
      const ObjectId cutter = d.insert_object_record(drill(1.5 + 2.0 * (i % 4) * 2, 2.0 + 4.0 * (i / 4)));
      p = subtract(d, p, cutter);
    }
    last = p;
  });
  ASSERT_EQ(members, 8u);
  expect_same_documents(folded, plain);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    undo(members);
    EXPECT_FALSE(folded.stores().objects.at(plate).deleted);
    EXPECT_TRUE(folded.stores().objects.at(last).packed != nullptr);
    redo(members);
    EXPECT_TRUE(folded.stores().objects.at(last).object != nullptr);
  }
  // A later edit on the plate the redo brought back.
  transaction([&](Document& d) { (void)subtract(d, last, d.insert_object_record(drill(3.5, 4.0))); });
  expect_same_documents(folded, plain);
  undo(1);
  undo(members);
}

// A transaction over several objects: two plates drilled in turn, one of them pushed by a kernel
// operation between its cuts (its solid is read, so it steps whole), and a slice of a third.
TEST_F(FoldedAndPlain, AMixedTransactionOfSeveralObjectsStepsAsOneEntry) {
  ObjectId left, right, bar;
  both([&](Document& d) {
    left = d.insert_object_record(make_box({0, 0, 0}, {8, 8, 1}));
    right = d.insert_object_record(make_box({10, 0, 0}, {18, 8, 1}));
    bar = d.insert_object_record(make_box({0, 10, 0}, {4, 11, 1}));
  });
  const std::size_t members = transaction([&](Document& d) {
    ObjectId l = left, r = right;
    for (int i = 0; i < 4; ++i) {
      l = subtract(d, l, d.insert_object_record(drill(2.0 + 4.0 * (i % 2), 2.0 + 4.0 * (i / 2))));
      r = subtract(d, r, d.insert_object_record(drill(12.0 + 4.0 * (i % 2), 2.0 + 4.0 * (i / 2))));
      if (i == 1) {
        // The right side of the right plate, pushed out by a kernel operation.
        const Object& solid = *d.object(r);
        std::optional<FaceId> side;
        for (auto [f, face] : solid.faces)
          if (face.plane.normal.x > 0.5) side = f;
        ASSERT_TRUE(side.has_value());
        auto pushed = push_pull_face(d, r, *side, 0.5);
        ASSERT_TRUE(pushed.has_value()) << pushed.error().message();
      }
    }
    auto sliced = slice_object(d, bar, Plane{{1, 0, 0}, 2.0});
    ASSERT_TRUE(sliced.has_value()) << sliced.error().message();
  });
  expect_same_documents(folded, plain);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    undo(members);
    redo(members);
  }
}

// A paint between the cuts edits the solid of the plate live at that moment: that plate steps
// whole through the paint's undo and redo, while the plates before and after it, never live
// while the paint steps, keep their form.
TEST_F(FoldedAndPlain, AMemberThatEditsASolidHoldsOnlyThePlatesItCannotSee) {
  ObjectId plate;
  MaterialId red;
  both([&](Document& d) {
    plate = d.insert_object_record(make_box({0, 0, 0}, {16, 8, 1}));
    red = d.insert_material_record(Material{"red", std::nullopt, Rgba{255, 0, 0, 255}});
  });
  std::vector<ObjectId> plates{plate};
  const std::size_t members = transaction([&](Document& d) {
    std::vector<ObjectId> made{plate};
    for (int i = 0; i < 6; ++i) {
      made.push_back(
          subtract(d, made.back(), d.insert_object_record(drill(1.5 + 2.0 * (i % 4) * 2, 2.0 + 4.0 * (i / 4)))));
      if (i == 2) {
        const Object& solid = *d.object(made.back());
        auto painted = paint_face(d, made.back(), solid.faces.keys().list().front(), red);
        ASSERT_TRUE(painted.has_value()) << painted.error().message();
      }
    }
    plates = made;
  });
  ASSERT_EQ(members, 7u);
  ASSERT_EQ(plates.size(), 7u);
  const auto* compound = folded.stores().undo_stack.top()->get_if<action::Compound>();
  ASSERT_NE(compound, nullptr);
  const HeldSolids held = HeldSolids::of(*compound);
  for (std::size_t i = 0; i < plates.size(); ++i) EXPECT_EQ(held.holds(plates[i]), i != 3) << i;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    undo(members);
    redo(members);
  }
}

// ---- Inside editing sessions --------------------------------------------------------------------

/// Overlapping boxes a and b and a thin bar that cuts their union in two; an object o stands
/// apart. Coordinates are dyadic so that moving in and out of a session pose is exact.
struct SessionBooleans : ::testing::Test {
  Document doc;
  ObjectId a = doc.insert_object_record(make_box({0, 0, 0}, {2, 2, 2}));
  ObjectId b = doc.insert_object_record(make_box({1, 1, 1}, {3, 3, 3}));
  ObjectId bar = doc.insert_object_record(make_box({1.25, -1, -1}, {1.75, 9, 4}));
  ObjectId o = doc.insert_object_record(make_box({20, 0, 0}, {21, 1, 1}));

  /// Everything undo and redo must put back: the tree, every solid, the stable ids and the
  /// definitions' member lists.
  struct State {
    doctest::TreeState tree;
    std::vector<std::pair<ObjectId, Object>> solids;
    std::vector<std::pair<Sid, EntityRef>> sids;
    Sid next_sid = 0;
    std::vector<std::vector<NodeId>> def_members;
    std::size_t sessions = 0;
  };
  State state() const {
    State s{tree_state(doc), {}, doc.sids(), doc.next_sid(), {}, doc.stores().sessions.size()};
    for (auto [id, r] : doc.stores().objects) s.solids.emplace_back(id, *r.object);
    for (auto [id, r] : doc.stores().components) s.def_members.push_back(r.members);
    return s;
  }
  /// Whether the document is back at `before`. Undo leaves the records made since in place,
  /// deleted, with their stable ids; `exact` when no record was made since.
  void expect_state(const State& before, bool exact) const {
    const State now = state();
    EXPECT_TRUE(doctest::same_tree(before.tree, now.tree));
    for (const auto& [id, solid] : before.solids) EXPECT_TRUE(*doc.object(id) == solid) << id.debug();
    if (exact) {
      EXPECT_EQ(now.sids, before.sids);
      EXPECT_EQ(now.next_sid, before.next_sid);
    } else {
      for (const auto& entry : before.sids)
        EXPECT_NE(std::find(now.sids.begin(), now.sids.end(), entry), now.sids.end());
    }
    EXPECT_EQ(now.def_members, before.def_members);
    EXPECT_EQ(now.sessions, before.sessions);
  }
  void steps(std::size_t n, bool forward) {
    for (std::size_t i = 0; i < n; ++i) {
      auto r = forward ? doctest::redo_checked(doc) : doctest::undo_checked(doc);
      ASSERT_TRUE(r.has_value()) << r.error().debug();
      expect_valid(doc);
    }
  }
  NodeId combine(std::uint8_t op, ObjectId x, ObjectId y) {
    auto r = boolean_nodes(doc, op, NodeId{x}, NodeId{y});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug());
    expect_valid(doc);
    return r ? r->first : NodeId{ObjectId{}};
  }
};

// Entering a group surfaces its members, so they combine as top-level objects and the results
// join the group at exit, a several-piece result as its group. The members of a group inside the
// entered one are in scope but grouped; anything outside is out of scope, checked first.
TEST_F(SessionBooleans, InAGroupSessionMembersCombineAndTheResultJoinsTheGroup) {
  const ObjectId c = doc.insert_object_record(make_box({5, 0, 0}, {6, 1, 1}));
  auto h = group_nodes(doc, {NodeId{c}});
  ASSERT_TRUE(h.has_value());
  auto g = group_nodes(doc, {NodeId{a}, NodeId{b}, NodeId{bar}, NodeId{*h}});
  ASSERT_TRUE(g.has_value());
  const State outside = state();
  ASSERT_TRUE(enter_group(doc, *g).has_value());
  const State entered = state();

  const std::size_t depth = doc.stores().undo_stack.size();
  struct Case {
    const char* name;
    NodeId a;
    std::optional<NodeId> b;  // none: slice `a`
    std::string code;
  };
  const Case cases[] = {
      {"outside first", NodeId{o}, NodeId{a}, "ExplodeSessionScope"},
      {"outside second", NodeId{a}, NodeId{o}, "ExplodeSessionScope"},
      {"outside twice", NodeId{o}, NodeId{o}, "ExplodeSessionScope"},
      {"nested member twice", NodeId{c}, NodeId{c}, "DegenerateContact"},
      {"nested member first", NodeId{c}, NodeId{a}, "GroupedOperand"},
      {"nested member second", NodeId{a}, NodeId{c}, "GroupedOperand"},
      {"slice outside", NodeId{o}, std::nullopt, "ExplodeSessionScope"},
      {"slice nested member", NodeId{c}, std::nullopt, "GroupedOperand"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const DocumentError got = k.b ? boolean_nodes(doc, boolean::kUnion, k.a, *k.b).error()
                                  : slice_object(doc, std::get<ObjectId>(k.a), Plane{{0, 0, 1}, 0.5}).error();
    EXPECT_EQ(refusal_name(got), k.code);
    expect_state(entered, true);
    EXPECT_EQ(doc.stores().undo_stack.size(), depth);
  }

  const NodeId u = combine(boolean::kUnion, a, b);
  const NodeId cut = combine(boolean::kSubtract, std::get<ObjectId>(u), bar);
  const GroupId pieces = std::get<GroupId>(cut);
  ASSERT_TRUE(exit_session(doc).has_value());
  expect_valid(doc);
  expect_tree_consistent(doc);
  EXPECT_EQ(doc.stores().groups.at(*g).members, (std::vector<NodeId>{*h, pieces}));
  EXPECT_EQ(doc.node_parent(pieces), std::optional<GroupId>(*g));
  const State closed = state();

  steps(3, false);  // the exit, the subtraction, the union
  expect_state(entered, false);
  steps(1, false);  // the entry
  expect_state(outside, false);
  steps(4, true);
  expect_state(closed, true);
}

// Inside a component session two parts of the definition combine and a result slices; undone and
// redone inside the session, the results go back into the definition at its close, in definition
// coordinates, and every placement shows them. Undo and redo after the close restore it exactly.
TEST_F(SessionBooleans, InAComponentSessionResultsGoBackIntoTheDefinition) {
  auto made = make_component(doc, {NodeId{a}, NodeId{b}, NodeId{bar}});
  ASSERT_TRUE(made.has_value()) << made.error().debug();
  const auto [def, first] = made->first;
  auto second = place_instance(doc, def, Transform::translation({0, 4, 0}));
  ASSERT_TRUE(second.has_value());
  const State before = state();
  ASSERT_TRUE(open_explode_session(doc, second->first).has_value());
  const State opened = state();

  EXPECT_EQ(boolean_nodes(doc, boolean::kUnion, NodeId{a}, NodeId{o}).error().kind(),
            DocErrorKind::ExplodeSessionScope);
  EXPECT_EQ(boolean_nodes(doc, boolean::kUnion, NodeId{o}, NodeId{a}).error().kind(),
            DocErrorKind::ExplodeSessionScope);
  EXPECT_EQ(slice_object(doc, o, Plane{{0, 0, 1}, 0.5}).error().kind(), DocErrorKind::ExplodeSessionScope);
  expect_state(opened, true);

  const ObjectId u = std::get<ObjectId>(combine(boolean::kUnion, a, b));
  auto sliced = slice_object(doc, u, Plane{{0, 0, 1}, 0.5});
  ASSERT_TRUE(sliced.has_value()) << sliced.error().debug();
  const auto [upper, lower] = *sliced;
  const GroupId pieces = std::get<GroupId>(combine(boolean::kSubtract, upper, bar));
  const State edited = state();
  steps(3, false);
  expect_state(opened, false);
  steps(3, true);
  expect_state(edited, true);

  ASSERT_TRUE(exit_session(doc).has_value());
  expect_valid(doc);
  expect_tree_consistent(doc);
  EXPECT_EQ(doc.stores().components.at(def).members, (std::vector<NodeId>{lower, pieces}));
  EXPECT_EQ(doc.stores().groups.at(pieces).owner, std::optional<ComponentId>(def));
  for (const NodeId& m : doc.stores().groups.at(pieces).members)
    EXPECT_EQ(doc.stores().objects.at(std::get<ObjectId>(m)).placement, (Placement{DefPlacement{def, pieces}}));
  // The lower slab was cut in the world at y 4..6; in the definition it lies at y 0..2 again.
  const Object& slab = *doc.object(lower);
  for (auto [k, v] : slab.vertices) EXPECT_TRUE(v.pos.y == 0.0 || v.pos.y == 2.0) << v.pos.y;
  EXPECT_NEAR(volume(slab), 2.0, 1e-12);
  EXPECT_FALSE(doc.stores().instances.at(first).deleted || doc.stores().instances.at(second->first).deleted);
  DefCountMemo memo;
  EXPECT_EQ(def_placement_count_memo(doc, def, memo), 3u);
  const State closed = state();

  steps(5, false);  // the close, the subtraction, the slice, the union, the opening
  expect_state(before, false);
  steps(5, true);
  expect_state(closed, true);
}

}  // namespace
}  // namespace zuv::kernel
