// Document booleans and slicing: operand checks in order, results in place of the operands,
// result groups named after the operation, and undo and redo of both actions.
#include <gtest/gtest.h>

#include <string>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/ops/boolean.hpp"
#include "kernel/ops/split_solids.hpp"
#include "support/solids.hpp"

namespace zuv::kernel {
namespace {

using doctest::expect_valid;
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
  auto r = doc.boolean_nodes(boolean::kUnion, NodeId{oa}, NodeId{ob});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  expect_valid(doc);
  const ObjectId result = std::get<ObjectId>(r->first);
  EXPECT_NEAR(volume(*doc.object(result)), 15.0, 1e-12);
  EXPECT_EQ(doc.object(result)->material, a.material);
  // Merged back: three L-shaped faces and three squares from each box.
  EXPECT_EQ(doc.object(result)->faces.size(), 12u);
  EXPECT_TRUE(doc.stores().objects.at(oa).deleted && doc.stores().objects.at(ob).deleted);
  EXPECT_EQ(r->second.objects, (std::vector<ObjectId>{oa, ob, result}));

  auto undone = doc.undo();
  ASSERT_TRUE(undone.has_value());
  expect_valid(doc);
  EXPECT_FALSE(doc.stores().objects.at(oa).deleted || doc.stores().objects.at(ob).deleted);
  EXPECT_TRUE(doc.stores().objects.at(result).deleted);
  EXPECT_EQ(undone->objects, (std::vector<ObjectId>{oa, ob, result}));
  ASSERT_TRUE(doc.redo().has_value());
  EXPECT_TRUE(doc.stores().objects.at(oa).deleted && !doc.stores().objects.at(result).deleted);
  expect_valid(doc);
}

TEST(DocBoolean, SplittingSubtractMakesANamedGroup) {
  Document doc;
  const ObjectId oa = doc.insert_object_record(make_box({0, 0, 0}, {3, 1, 1}));
  const ObjectId ob = doc.insert_object_record(make_box({1, -1, -1}, {2, 2, 2}));
  auto r = doc.boolean_nodes(boolean::kSubtract, NodeId{oa}, NodeId{ob});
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
  auto undone = doc.undo();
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
  auto r = doc.boolean_nodes(boolean::kUnion, NodeId{frame}, NodeId{ob});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const GroupId g = std::get<GroupId>(r->first);
  EXPECT_EQ(doc.stores().groups.at(g).name, "Frame \u222A Object");
  EXPECT_TRUE(doc.stores().groups.at(frame).deleted && doc.stores().objects.at(o1).deleted &&
              doc.stores().objects.at(o2).deleted);
  expect_valid(doc);
  ASSERT_TRUE(doc.undo().has_value());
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
    auto r = doc.boolean_nodes(c.op, c.a, c.b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code_name(), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_EQ(doc.visible_object_ids(), before.visible_object_ids());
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
  auto made = doc.make_component({NodeId{part}});
  ASSERT_TRUE(made.has_value()) << made.error().debug();
  const auto [def, inst] = made->first;
  auto second = doc.place_instance(def, Transform::translation({10, 0, 0}));
  ASSERT_TRUE(second.has_value());
  const ObjectId lone = doc.insert_object_record(make_box({5, 0, 0}, {6, 1, 1}));
  auto holder = doc.group_nodes({NodeId{second->first}, NodeId{lone}});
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
      auto r = doc.boolean_nodes(op, c.a, c.b);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code_name(), "BooleanOperandHasInstance");
      EXPECT_EQ(r.error().message(),
                "cannot combine a component instance \u2014 explode it (or make it unique, then explode) first");
      EXPECT_EQ(doc.visible_object_ids(), before.visible_object_ids());
      EXPECT_EQ(doc.group_ids(), before.group_ids());
      EXPECT_EQ(doc.stores().undo_stack.size(), before.stores().undo_stack.size());
    }
  }
  auto exploded = doc.explode_instance(inst);
  ASSERT_TRUE(exploded.has_value());
  ASSERT_EQ(exploded->objects.size(), 1u);
  auto r = doc.boolean_nodes(boolean::kUnion, NodeId{box}, NodeId{exploded->objects.front()});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_NEAR(volume(*doc.object(std::get<ObjectId>(r->first))), 15.0, 1e-12);
  expect_valid(doc);
}

TEST(DocSlice, CutsIntoTwoObjectsAndUndoBringsTheSourceBack) {
  Document doc;
  const ObjectId cube = doc.insert_object_record(make_box());
  auto r = doc.slice_object(cube, Plane{{0, 0, 1}, 0.5});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  expect_valid(doc);
  const auto [pos, neg] = *r;
  EXPECT_LT(*doc.sid_of(EntityRef{pos}), *doc.sid_of(EntityRef{neg}));
  EXPECT_EQ(doc.object(pos)->faces.size(), 6u);
  EXPECT_EQ(doc.object(neg)->faces.size(), 6u);
  EXPECT_TRUE(doc.stores().objects.at(cube).deleted);
  auto undone = doc.undo();
  ASSERT_TRUE(undone.has_value());
  EXPECT_EQ(undone->objects, (std::vector<ObjectId>{cube, pos, neg}));
  EXPECT_FALSE(doc.stores().objects.at(cube).deleted);
  EXPECT_TRUE(doc.stores().objects.at(pos).deleted && doc.stores().objects.at(neg).deleted);
  ASSERT_TRUE(doc.redo().has_value());
  EXPECT_TRUE(doc.stores().objects.at(cube).deleted);
  expect_valid(doc);

  auto missed = doc.slice_object(pos, Plane{{0, 0, 1}, 0.5});
  ASSERT_FALSE(missed.has_value());
  EXPECT_EQ(missed.error().code_name(), "PlaneMissesSolid");
  auto gone = doc.slice_object(cube, Plane{{0, 0, 1}, 0.5});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code_name(), "UnknownObject");
}

}  // namespace
}  // namespace zuv::kernel
