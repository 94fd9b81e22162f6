// Group editing sessions: entering, leaving, what joins the group at exit, the scope gates, undo
// and redo of both records, and the session-closed copy that saving and export read.
#include <gtest/gtest.h>

#include <functional>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/solid_helpers.hpp"

namespace zuv::kernel {
namespace {

using doctest::expect_tree_consistent;
using doctest::tree_state;

/// A top-level group G holding objects a and b, an outside object o, and a nested group N = [c]
/// inside an outside group P.
struct GroupSession : ::testing::Test {
  Document doc;
  ObjectId a = add_box(0), b = add_box(2), o = add_box(4), c = add_box(6);
  GroupId g = group({a, b});
  GroupId n = group({c});
  GroupId p = group({n});

  ObjectId add_box(double at) { return doc.insert_object_record(testing::make_box({at, 0, 0}, {at + 1, 1, 1})); }
  GroupId group(std::vector<NodeId> members) {
    auto r = group_nodes(doc, members);
    EXPECT_TRUE(r.has_value());
    return r.value_or(GroupId{});
  }
  void enter() {
    auto r = enter_group(doc, g);
    ASSERT_TRUE(r.has_value()) << r.error().debug();
  }
  void exit() {
    auto r = exit_session(doc);
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    EXPECT_TRUE(doc.stores().sessions.empty());
  }
  std::vector<NodeId> members() const { return doc.stores().groups.at(g).members; }
  /// Extrudes a fresh square into a new top-level object.
  ObjectId extrude_new() {
    const SketchId s = doctest::draw_fresh(doc, doctest::rect(10, 10, 11, 11));
    EXPECT_TRUE(explode_scope_sketch(doc, s).has_value());
    auto made = extrude_region(doc, s, doctest::only_region(doc, s), 1.0);
    EXPECT_TRUE(made.has_value());
    return made ? made->first : ObjectId{};
  }
};

TEST_F(GroupSession, EnterSurfacesMembersAndExitRestoresThem) {
  const auto before = tree_state(doc);
  const std::size_t depth = doc.stores().undo_stack.size();
  enter();
  EXPECT_TRUE(doc.stores().groups.at(g).deleted);
  EXPECT_TRUE(doc.node_is_top_level_world(a));
  EXPECT_TRUE(doc.node_is_top_level_world(b));
  EXPECT_EQ(doc.stores().undo_stack.size(), depth + 1);
  ASSERT_EQ(doc.stores().sessions.size(), 1u);
  const auto& frame = std::get<GroupFrame>(doc.stores().sessions.back());
  EXPECT_EQ(frame.undo_depth, depth + 1);
  EXPECT_EQ(frame.members, (std::vector<NodeId>{a, b}));
  exit();
  EXPECT_TRUE(tree_state(doc) == before);
  EXPECT_EQ(doc.stores().undo_stack.size(), depth + 2);
  expect_tree_consistent(doc);
}

TEST_F(GroupSession, EnterRefusals) {
  EXPECT_EQ(enter_group(doc, n).error().kind(), DocErrorKind::ExplodeSessionNestedGroup);
  EXPECT_EQ(enter_group(doc, GroupId{40, 1}).error().kind(), DocErrorKind::UnknownGroup);
  EXPECT_EQ(exit_session(doc).error().kind(), DocErrorKind::ExplodeSessionNotOpen);
  enter();
  // Inside G's session, the outside group P is out of scope; G itself is deleted now.
  EXPECT_EQ(enter_group(doc, p).error().kind(), DocErrorKind::ExplodeSessionScope);
  EXPECT_EQ(doc.stores().sessions.size(), 1u);
}

TEST_F(GroupSession, WhatTheGroupHoldsAtExit) {
  struct Case {
    const char* name;
    std::function<void(GroupSession&)> edit;
    std::function<std::vector<NodeId>(GroupSession&)> expected;
    bool deleted_after = false;
  };
  const Case cases[] = {
      {"a new solid at the top level joins", [](GroupSession& t) { (void)t.extrude_new(); },
       [](GroupSession& t) {
         return std::vector<NodeId>{t.a, t.b, t.doc.world_object_ids().back()};
       }},
      {"a deleted member leaves", [](GroupSession& t) { ASSERT_TRUE(delete_node(t.doc, t.a).has_value()); },
       [](GroupSession& t) { return std::vector<NodeId>{t.b}; }},
      {"deleting every member leaves the group deleted",
       [](GroupSession& t) {
         ASSERT_TRUE(delete_node(t.doc, t.a).has_value());
         ASSERT_TRUE(delete_node(t.doc, t.b).has_value());
       },
       [](GroupSession&) { return std::vector<NodeId>{}; }, true},
      {"grouped members come back as their new group",
       [](GroupSession& t) {
         (void)t.group({t.a, t.b});
       },
       [](GroupSession& t) { return std::vector<NodeId>{t.doc.group_ids().back()}; }},
      {"grouping then exploding gives each member once",
       [](GroupSession& t) {
         ASSERT_TRUE(explode_group(t.doc, t.group({t.b, t.a})).has_value());
       },
       [](GroupSession& t) {
         return std::vector<NodeId>{t.a, t.b};
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Document start = doc;
    enter();
    k.edit(*this);
    const std::vector<NodeId> want = k.expected(*this);
    exit();
    EXPECT_EQ(members(), want);
    EXPECT_EQ(doc.stores().groups.at(g).deleted, k.deleted_after);
    expect_tree_consistent(doc);
    doc = start;
  }
}

TEST_F(GroupSession, ExplodedMembersJoinAtExitAlsoFromATransactionRecord) {
  // A group that is a member from the start surfaces its members when it is exploded, also when
  // the explode ran as one command of a transaction (its record folded into a compound).
  const ObjectId d = add_box(8), e = add_box(10);
  const GroupId inner = group({d});
  const GroupId outer = group({e, inner});
  ASSERT_TRUE(enter_group(doc, outer).has_value());
  const std::size_t mark = doc.stores().undo_stack.size();
  ASSERT_TRUE(explode_group(doc, inner).has_value());
  auto folded = DocumentEdit::of(doc).undo_stack.take_above(mark);
  DocumentEdit::of(doc).undo_stack.push(
      DocAction{action::Compound{std::move(folded), CompoundMeta{"tx", std::nullopt}}});
  EXPECT_TRUE(explode_scope_node(doc, d).has_value());
  exit();
  EXPECT_EQ(doc.stores().groups.at(outer).members, (std::vector<NodeId>{e, d}));
  expect_tree_consistent(doc);
}

TEST_F(GroupSession, ScopeGates) {
  enter();
  const GroupId inside = group({a});  // a group member of G's scope, made in the session
  struct Case {
    const char* name;
    NodeId node;
    bool passes;
  };
  const Case cases[] = {
      {"a surfaced member", b, true},
      {"a node inside a group made in the session", a, true},
      {"the group made in the session", inside, true},
      {"an outside object", o, false},
      {"an object inside an outside group", c, false},
      {"an outside group", p, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(explode_scope_node(doc, k.node).has_value(), k.passes);
  }
  EXPECT_EQ(explode_scope_object(doc, o).error().kind(), DocErrorKind::ExplodeSessionScope);
  EXPECT_TRUE(explode_scope_object(doc, b).has_value());
  EXPECT_TRUE(refuse_during_component_session(doc).has_value());

  // The edits that ask the node gate refuse outside nodes and change nothing.
  const auto before = tree_state(doc);
  EXPECT_EQ(group_nodes(doc, {o}).error().kind(), DocErrorKind::ExplodeSessionScope);
  EXPECT_EQ(group_nodes(doc, {}).error().kind(), DocErrorKind::EmptyGroup);
  EXPECT_EQ(explode_group(doc, p).error().kind(), DocErrorKind::ExplodeSessionScope);
  EXPECT_TRUE(tree_state(doc) == before);
  // Deleting asks no gate.
  EXPECT_TRUE(delete_node(doc, o).has_value());
}

TEST_F(GroupSession, UndoAndRedoOfEnterAndExit) {
  const auto outside = tree_state(doc);
  enter();
  const auto inside = tree_state(doc);
  const ObjectId made = extrude_new();
  const auto edited = tree_state(doc);
  exit();
  const auto closed = tree_state(doc);
  EXPECT_EQ(members(), (std::vector<NodeId>{a, b, made}));
  const std::size_t frame_depth = doc.stores().undo_stack.top()->get_if<action::ClosedGroupSession>()->undo_depth;

  // Undo of the close: the new object is top-level again, G deleted with its entry list, the
  // frame back at its depth.
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_TRUE(tree_state(doc) == edited);
  ASSERT_EQ(doc.stores().sessions.size(), 1u);
  EXPECT_EQ(std::get<GroupFrame>(doc.stores().sessions.back()).undo_depth, frame_depth);
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());  // the extrusion
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());  // the drawing
  EXPECT_TRUE(doctest::same_tree(inside, tree_state(doc)));
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());  // the entry
  EXPECT_TRUE(doctest::same_tree(outside, tree_state(doc)));
  EXPECT_TRUE(doc.stores().sessions.empty());

  for (int k = 0; k < 4; ++k) ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_TRUE(tree_state(doc) == closed);
  EXPECT_TRUE(doc.stores().sessions.empty());
  expect_tree_consistent(doc);
}

TEST_F(GroupSession, UndoOfAnEntryRemovesOnlyItsOwnFrame) {
  enter();
  auto& frames = DocumentEdit::of(doc).sessions;
  frames.mut(frames.size() - 1) = GroupFrame{{}, p, DocumentEdit::of(doc).undo_stack.size()};
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_EQ(doc.stores().sessions.size(), 1u);
  EXPECT_FALSE(doc.stores().groups.at(g).deleted);
}

TEST_F(GroupSession, SessionClosedCopyHoldsTheGroupAgain) {
  enter();
  const ObjectId made = extrude_new();
  const Document closed = session_closed(doc);
  EXPECT_TRUE(closed.stores().sessions.empty());
  EXPECT_FALSE(closed.stores().groups.at(g).deleted);
  EXPECT_EQ(closed.stores().groups.at(g).members, (std::vector<NodeId>{a, b, made}));
  EXPECT_EQ(closed.stores().undo_stack.size(), doc.stores().undo_stack.size());  // nothing recorded
  expect_tree_consistent(closed);
  // The document itself keeps its session.
  EXPECT_EQ(doc.stores().sessions.size(), 1u);
  EXPECT_TRUE(doc.stores().groups.at(g).deleted);
  EXPECT_TRUE(doc.node_is_top_level_world(made));
}

}  // namespace
}  // namespace zuv::kernel
