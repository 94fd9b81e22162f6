// Grouping, exploding, deleting and copying nodes, with the undo and redo of each.
#include <gtest/gtest.h>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/solid_helpers.hpp"

namespace zuv::kernel {
namespace {

using doctest::expect_tree_consistent;
using doctest::tree_state;

/// A document with world objects a, x, b and y, and one definition for instances.
struct NodeTree : doctest::SceneNodes {
  NodeTree() : SceneNodes({0, 2, 4, 6}) {}
  // The base class is built before these initialisers run, so `boxes` already holds its four ids
  // when they are read.
  ObjectId a = boxes[0], x = boxes[1], b = boxes[2], y = boxes[3];

  std::vector<NodeId> members(GroupId g) const { return doc.stores().groups.at(g).members; }
  /// Undo then redo, checking that undo brings back `before` and redo `after` exactly.
  void expect_undo_redo_round_trip(const doctest::TreeState& before) {
    // The edit under test must be the newest undo record when this is called, since `after` is
    // taken from the document as it stands and only one step is undone. Undo is compared through
    // `same_tree`, redo with full equality.
    const doctest::TreeState after = tree_state(doc);
    // A failed ASSERT returns from this helper only, so the calling test carries on with its next
    // line.
    ASSERT_TRUE(doctest::undo_checked(doc).has_value());
    EXPECT_TRUE(doctest::same_tree(before, tree_state(doc)));
    expect_tree_consistent(doc);
    ASSERT_TRUE(doctest::redo_checked(doc).has_value());
    EXPECT_TRUE(tree_state(doc) == after);
    expect_tree_consistent(doc);
  }
};

TEST_F(NodeTree, GroupingInsideAParentTakesTheEarliestMembersPlace) {
  const GroupId p = group_of({a, x, b});
  const auto before = tree_state(doc);
  // Read before grouping, because the new group takes this very sid.
  const Sid next = doc.next_sid();
  // The group keeps its members in the order asked for, b then a, while its place in the parent
  // comes from the member standing first there. In p's list {a, x, b} that is a at index 0, so g
  // goes there and b drops out, leaving {g, x}.
  const GroupId g = group_of({b, a});
  EXPECT_EQ(members(p), (std::vector<NodeId>{g, x}));
  EXPECT_EQ(members(g), (std::vector<NodeId>{b, a}));
  EXPECT_EQ(doc.stores().groups.at(g).parent, p);
  EXPECT_EQ(doc.node_parent(a), g);
  EXPECT_EQ(doc.sid_of(g), next);
  const auto* rec = doc.stores().undo_stack.top()->get_if<action::GroupedNodes>();
  ASSERT_NE(rec, nullptr);
  // The record holds the parent's whole list, including x, which was not grouped.
  EXPECT_EQ(rec->parent_members_before, (std::vector<NodeId>{a, x, b}));
  expect_tree_consistent(doc);
  expect_undo_redo_round_trip(before);
}

TEST_F(NodeTree, GroupingTopLevelNodesChangesNoParentList) {
  const InstanceId i = add_instance();
  const auto before = tree_state(doc);
  const GroupId g = group_of({i, a});
  EXPECT_FALSE(doc.stores().groups.at(g).parent);
  EXPECT_EQ(doc.node_parent(i), g);
  EXPECT_FALSE(doc.node_is_top_level_world(a));
  expect_undo_redo_round_trip(before);
  // Grouping one node is allowed.
  EXPECT_TRUE(group_nodes(doc, {y}).has_value());
}

TEST_F(NodeTree, GroupingRefusals) {
  const GroupId p = group_of({x});
  Document dead_doc = doc;
  // Leaves b as a known but dead id for the cases below.
  ASSERT_TRUE(delete_node(doc, b).has_value());
  struct Case {
    const char* name;
    std::vector<NodeId> members;
    DocErrorKind error;
  };
  // The order of the checks shows here: b twice is dead as well as repeated, yet the answer is
  // DuplicateMember, so repeats are looked for before liveness. The last two cases fail by one
  // rule: a and p sit at the top level while x has p as its parent, so the members do not share
  // one parent.
  const Case cases[] = {
      {"empty", {}, DocErrorKind::EmptyGroup},
      {"a node twice", {a, y, a}, DocErrorKind::DuplicateMember},
      {"a dead node twice", {b, b}, DocErrorKind::DuplicateMember},
      {"a deleted object", {a, b}, DocErrorKind::UnknownObject},
      {"a stale group", {GroupId{77, 1}}, DocErrorKind::UnknownGroup},
      {"a stale instance", {InstanceId{5, 1}}, DocErrorKind::UnknownInstance},
      {"two parents", {a, x}, DocErrorKind::MixedParents},
      {"a group and its member", {p, x}, DocErrorKind::MixedParents},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run on the same document, so each one relies on the refusals before it having
    // changed nothing.
    const auto before = tree_state(doc);
    const std::size_t depth = doc.stores().undo_stack.size();
    auto r = group_nodes(doc, c.members);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.error);
    EXPECT_TRUE(tree_state(doc) == before);
    EXPECT_EQ(doc.stores().undo_stack.size(), depth);
  }
}

TEST_F(NodeTree, ExplodeSplicesMembersInPlace) {
  const GroupId g = group_of({a, b});
  const GroupId p = group_of({x, g, y});
  const auto before = tree_state(doc);
  auto change = explode_group(doc, g);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(members(p), (std::vector<NodeId>{x, a, b, y}));
  EXPECT_EQ(members(g), (std::vector<NodeId>{a, b}));  // kept for undo
  EXPECT_TRUE(doc.stores().groups.at(g).deleted);
  // The change names the exploded group first and then the parent whose list was edited; a
  // deletion puts the parent first instead.
  EXPECT_EQ(change->groups, (std::vector<GroupId>{g, p}));
  EXPECT_EQ(change->objects, (std::vector<ObjectId>{a, b}));
  expect_tree_consistent(doc);
  // This ends on the redone state, so g is dead again when the second explode below is tried.
  expect_undo_redo_round_trip(before);

  // A second explode of the same group, and of a definition's group, are refused.
  EXPECT_EQ(explode_group(doc, g).error().kind(), DocErrorKind::UnknownGroup);
  GroupRecord owned;
  // The group is freshly inserted and not deleted; belonging to a definition is enough for it to
  // be answered as unknown.
  owned.owner = def;
  EXPECT_EQ(explode_group(doc, doc.insert_group_record(owned)).error().kind(), DocErrorKind::UnknownGroup);
}

TEST_F(NodeTree, ExplodingAnEmptyOrTopLevelGroup) {
  const GroupId p = group_of({a, x});
  // `group_nodes` refuses an empty member list, so the record is put in directly. The link then
  // has to be made by hand on both sides: p as the record's parent here, and the record in p's
  // members on the next line.
  const GroupId empty = doc.insert_group_record(GroupRecord{{}, {}, {}, p, {}, false});
  DocumentEdit::of(doc).groups.at_mut(p).members.emplace_back(empty);
  // With no members to splice in, exploding just takes the group out of p's list.
  ASSERT_TRUE(explode_group(doc, empty).has_value());
  EXPECT_EQ(members(p), (std::vector<NodeId>{a, x}));
  // p has no parent, so there is no list to splice into and its members become top-level nodes.
  ASSERT_TRUE(explode_group(doc, p).has_value());
  EXPECT_TRUE(doc.node_is_top_level_world(a));
  EXPECT_TRUE(doc.node_is_top_level_world(x));
  expect_tree_consistent(doc);
}

TEST_F(NodeTree, DeletingAGroupTakesItsSubtree) {
  const InstanceId i = add_instance();
  const GroupId inner = group_of({b, i});
  const GroupId g = group_of({a, inner});
  const GroupId p = group_of({x, g, y});
  const auto before = tree_state(doc);
  const Sid sid_a = *doc.sid_of(a);
  auto change = delete_node(doc, g);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(members(p), (std::vector<NodeId>{x, y}));
  for (NodeId n : {NodeId{g}, NodeId{a}, NodeId{inner}, NodeId{b}, NodeId{i}}) EXPECT_FALSE(doc.node_live(n));
  // A deleted object still answers its sid.
  EXPECT_EQ(doc.sid_of(a), sid_a);
  EXPECT_EQ(change->groups, (std::vector<GroupId>{p, g, inner}));
  EXPECT_EQ(change->objects, (std::vector<ObjectId>{a, b}));
  EXPECT_EQ(change->instances, (std::vector<InstanceId>{i}));
  const auto* rec = doc.stores().undo_stack.top()->get_if<action::DeletedNode>();
  ASSERT_NE(rec, nullptr);
  // The subtree is recorded parent before children, in member order: g, then a, then inner
  // followed by its own b and i.
  EXPECT_EQ(rec->subtree, (std::vector<NodeId>{g, a, inner, b, i}));
  expect_tree_consistent(doc);
  expect_undo_redo_round_trip(before);
  EXPECT_EQ(delete_node(doc, g).error().kind(), DocErrorKind::UnknownGroup);
}

TEST_F(NodeTree, DeletingOutsideTheWorldIsRefused) {
  ObjectRecord in_def;
  in_def.object = std::make_shared<Object>(testing::make_box());
  // Placing the object in a definition makes it unknown to `delete_node`, although its record
  // exists.
  in_def.placement = DefPlacement{def, {}};
  const ObjectId o = doc.insert_object_record(std::move(in_def));
  EXPECT_EQ(delete_node(doc, o).error().kind(), DocErrorKind::UnknownObject);
  EXPECT_EQ(delete_node(doc, InstanceId{9, 1}).error().kind(), DocErrorKind::UnknownInstance);
  EXPECT_TRUE(doc.stores().undo_stack.empty());
}

TEST_F(NodeTree, UndoRestoresTheParentListExactly) {
  // Later edits reorder the parent's list; undoing them in turn gives each list back.
  const GroupId p = group_of({a, x, b, y});
  const auto start = tree_state(doc);
  ASSERT_TRUE(delete_node(doc, x).has_value());
  // p holds {a, b, y} once x is gone. Grouping {y, a} puts g in a's place, giving {g, b}, and the
  // explode then splices g's own order in, giving {y, a, b}.
  const GroupId g = group_of({y, a});
  ASSERT_TRUE(explode_group(doc, g).has_value());
  EXPECT_EQ(members(p), (std::vector<NodeId>{y, a, b}));
  // Three undos cover the explode, the grouping and the deletion; the record that made p stays on
  // the stack, as `start` was taken after it.
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_TRUE(doctest::same_tree(start, tree_state(doc)));
}

TEST_F(NodeTree, CopyingASubtreeKeepsNamesTagsAndAttributes) {
  const InstanceId i = add_instance(Transform::translation({0, 0, 1}));
  const GroupId inner = group_of({b, i});
  const GroupId g = group_of({a, inner});
  DocumentEdit::of(doc).groups.at_mut(g).name = "Frame";
  DocumentEdit::of(doc).objects.at_mut(a).name = "Leg";
  DocumentEdit::of(doc).objects.at_mut(a).tags = {{"Wood"}};
  (void)doc.apply_attr_set(AttrTarget::of(a), "com.example", "part", AttrValue("L1"));
  DocumentEdit::of(doc).hidden_objects.insert(a);
  const Sid next = doc.next_sid();
  // Taken after the setup edits, so that only a record pushed by the copy itself could change it.
  const std::size_t depth = doc.stores().undo_stack.size();

  // Ids are gathered by kind in the order the subtree is walked, so groups[0] copies g and
  // groups[1] copies inner, while objects[0] copies a and objects[1] copies b.
  CreatedNodes made;
  const Transform t = Transform::translation({10, 0, 0});
  auto top = clone_subtree(doc, g, std::nullopt, t, made);
  ASSERT_TRUE(top.has_value());
  ASSERT_EQ(made.groups.size(), 2u);
  ASSERT_EQ(made.objects.size(), 2u);
  ASSERT_EQ(made.instances.size(), 1u);
  EXPECT_EQ(*top, NodeId{made.groups[0]});
  EXPECT_EQ(doc.sid_of(made.groups[0]), next);
  EXPECT_EQ(doc.stores().groups.at(made.groups[0]).name, "Frame");
  EXPECT_EQ(members(made.groups[0]), (std::vector<NodeId>{made.objects[0], made.groups[1]}));
  EXPECT_EQ(members(made.groups[1]), (std::vector<NodeId>{made.objects[1], made.instances[0]}));
  const ObjectRecord& leg = doc.stores().objects.at(made.objects[0]);
  EXPECT_EQ(leg.name, "Leg");
  EXPECT_EQ(leg.tags, (std::vector<TagPath>{{"Wood"}}));
  ASSERT_NE(doc.attrs_of(AttrTarget::of(made.objects[0])), nullptr);
  EXPECT_EQ(*doc.attrs_of(AttrTarget::of(made.objects[0])), *doc.attrs_of(AttrTarget::of(a)));
  // Being hidden is not carried over to the copy, unlike the name, tags and attributes.
  EXPECT_FALSE(doc.stores().hidden_objects.contains(made.objects[0]));
  double min_x = 1e300;
  for (auto [v, vert] : leg.object->vertices) min_x = std::min(min_x, vert.pos.x);
  // An object takes the transform into its vertices, so the copy of a starts at x = 10. An
  // instance has it composed into its pose instead: z = 1 moved by x = 10 gives (10, 0, 1).
  EXPECT_EQ(min_x, 10.0);
  EXPECT_EQ(doc.stores().instances.at(made.instances[0]).pose, Transform::translation({10, 0, 1}));
  EXPECT_EQ(doc.stores().undo_stack.size(), depth);  // the caller records the copy
  expect_tree_consistent(doc);

  // A singular transform is refused as a wrapped transform error.
  CreatedNodes none;
  // Scaling by zero flattens everything to a point and has no inverse.
  auto bad = clone_subtree(doc, a, std::nullopt, Transform::scale(0.0), none);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), DocErrorKind::Transform);
}

TEST_F(NodeTree, AnnotationsFollowTheLivenessOfTheirNodes) {
  const GroupId g = group_of({a});
  LeaderNote note;
  // The note hangs on the group and not on a, which outlives the explode. It is therefore the
  // group's death that detaches the note, and undo attaches it again by bringing the group back.
  note.a.node = NodeId{g};
  const AnnotationId ann = doc.insert_annotation_record(AnnotationRecord{note, false, false});
  ASSERT_TRUE(explode_group(doc, g).has_value());
  EXPECT_TRUE(doc.stores().annotations.at(ann).detached);
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_FALSE(doc.stores().annotations.at(ann).detached);
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_TRUE(doc.stores().annotations.at(ann).detached);
}

}  // namespace
}  // namespace zuv::kernel
