// Document push/pull: push-throughs that replace objects by their pieces (in the world, in a
// definition, in a group of a definition), kernel operations in place, refusals, and undo and
// redo back to the saved bytes.
#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/push_through_fixtures.hpp"
#include "kernel/serialize/save.hpp"

namespace zuv::kernel {
namespace {

using doctest::expect_valid;
using pushtest::volume;

std::vector<std::uint8_t> saved(const Document& doc) {
  auto bytes = save_document(doc);
  // A failed save marks the test as failed and yields an empty vector, so the caller carries on
  // instead of reading a missing value.
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::vector<std::uint8_t>{});
}

const std::vector<ObjectId>* pieces_of(const std::pair<PushPullOutcome, DocChange>& r) {
  // The outcome is either a list of pieces or a kernel report; the result is null when the push
  // stayed in place. The pointer looks into the argument, so the pair must outlive it.
  return std::get_if<std::vector<ObjectId>>(&r.first);
}

// Pushes, checks the document after the edit, its undo (to the bytes saved before) and its redo
// (to the bytes saved after).
std::vector<ObjectId> push_through_round_trip(Document& doc, ObjectId o, FaceId face, double distance) {
  const auto before = saved(doc);
  auto r = push_pull_face(doc, o, face, distance);
  // EXPECT with an early return, because ASSERT can only be used in a function that returns void.
  // Callers get an empty list on failure and check its size themselves.
  EXPECT_TRUE(r.has_value()) << r.error().debug();
  if (!r) return {};
  const auto* pieces = pieces_of(*r);
  EXPECT_NE(pieces, nullptr);
  if (pieces == nullptr) return {};
  expect_valid(doc);
  // The source is flagged, not erased, so its record can still be read on the next line and
  // brought back by undo.
  EXPECT_TRUE(doc.stores().objects.at(o).deleted);
  // Each piece inherits the source's placement, which keeps it in the same definition and group.
  for (ObjectId p : *pieces) EXPECT_EQ(doc.stores().objects.at(p).placement, doc.stores().objects.at(o).placement);
  const auto after = saved(doc);

  auto undone = doctest::undo_checked(doc);
  EXPECT_TRUE(undone.has_value());
  expect_valid(doc);
  EXPECT_EQ(saved(doc), before);
  if (undone) {
    // Undo reports the very change the edit reported. The guard is needed because the EXPECT above
    // does not stop the function when undo failed.
    EXPECT_EQ(*undone, r->second);
  }
  auto redone = doctest::redo_checked(doc);
  EXPECT_TRUE(redone.has_value());
  expect_valid(doc);
  EXPECT_EQ(saved(doc), after);
  // The document is left in the redone state, with the pieces live and one more undo available.
  // Callers inspect the pieces and then undo once more on that basis.
  return *pieces;
}

TEST(DocPushPull, PushThroughAPlateReplacesItByOneObject) {
  Document doc;
  pushtest::Plate p;
  const ObjectId o = doc.insert_object_record(p.solid);
  // Read before the push, so the piece can be shown to take the next free sid rather than the
  // source's.
  const Sid next = doc.next_sid();
  auto r = push_pull_face(doc, o, p.square, -0.2);
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  const auto& pieces = *pieces_of(*r);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(doc.sid_of(EntityRef{pieces[0]}), next);
  // The plate holds 0.8 and the square covers 0.25, so a hole 0.2 deep removes 0.05 and leaves
  // 0.75.
  EXPECT_NEAR(volume(*doc.object(pieces[0])), 0.75, 1e-12);
  // The change names the new pieces first and the replaced source last.
  EXPECT_EQ(r->second.objects, (std::vector<ObjectId>{pieces[0], o}));
  // A piece starts without a kernel history. The replacement is recorded at the document level
  // alone, as the next line checks.
  EXPECT_TRUE(doc.stores().objects.at(pieces[0]).history == nullptr);
  EXPECT_TRUE(doc.stores().undo_stack.top()->get_if<action::PushedThroughObject>() != nullptr);
  // The source must be live again before the same push can be run a second time through the round
  // trip.
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  push_through_round_trip(doc, o, p.square, -0.2);
}

TEST(DocPushPull, ShallowPushAndSubFaceLiftStayInTheObjectsHistory) {
  Document doc;
  pushtest::Plate p;
  const ObjectId o = doc.insert_object_record(p.solid);
  const auto before = saved(doc);
  // Short of the bottom by 0.05: a pocket, not a hole.
  auto pocket = push_pull_face(doc, o, p.square, -0.15);
  ASSERT_TRUE(pocket.has_value()) << pocket.error().debug();
  ASSERT_TRUE(std::holds_alternative<KernelOpReport>(pocket->first));
  // Pushing the square, which is only part of the top, is reported as a sub-face extrusion, while
  // the whole-top pull below is reported as a plain push/pull.
  EXPECT_TRUE(std::holds_alternative<op_report::ExtrudeSubFace>(std::get<KernelOpReport>(pocket->first)));
  EXPECT_EQ(pocket->second.objects, std::vector<ObjectId>{o});
  // The pocket takes 0.25 × 0.15 = 0.0375 from 0.8, leaving 0.7625.
  EXPECT_NEAR(volume(*doc.object(o)), 0.8 - 0.25 * 0.15, 1e-12);
  // The whole top pulled up: a plain push/pull.
  const FaceId top = pushtest::top_face_at(*doc.object(o), 0.1, 0.1);
  auto pulled = push_pull_face(doc, o, top, 0.3);
  ASSERT_TRUE(pulled.has_value()) << pulled.error().debug();
  EXPECT_TRUE(std::holds_alternative<op_report::PushPull>(std::get<KernelOpReport>(pulled->first)));
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  // Each push left its own record, so two undos are needed to reach the bytes saved at the start.
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_EQ(saved(doc), before);
  expect_valid(doc);
}

TEST(DocPushPull, BarCutAcrossBecomesTwoObjects) {
  Document doc;
  pushtest::Bar bar;
  const ObjectId o = doc.insert_object_record(bar.solid);
  const auto pieces = push_through_round_trip(doc, o, bar.band, -1.0);
  ASSERT_EQ(pieces.size(), 2u);
  // Removing the band separates the bar into two equal ends, each of volume 1, and each becomes an
  // object of its own.
  for (ObjectId p : pieces) EXPECT_NEAR(volume(*doc.object(p)), 1.0, 1e-12);
}

TEST(DocPushPull, HollowBoxKeepsItsCavityInOneObject) {
  Document doc;
  pushtest::HollowBox box;
  const ObjectId o = doc.insert_object_record(box.solid);
  const auto pieces = push_through_round_trip(doc, o, box.square, -2.0);
  ASSERT_EQ(pieces.size(), 1u);
  // The box is 8 with a cavity of 1. A push of 2.0 that removes 0.08 has a cross-section of 0.04,
  // all of it through solid material, which leaves 6.92 in one piece.
  EXPECT_NEAR(volume(*doc.object(pieces[0])), 8.0 - 1.0 - 0.08, 1e-12);
}

TEST(DocPushPull, DefinitionMembersGainThePiecesAndInstancesAreReported) {
  Document doc;
  const ComponentId def = doc.insert_component_record(ComponentDef{});
  pushtest::Bar bar;
  const ObjectId o = doc.insert_object_record(bar.solid, DefPlacement{def, std::nullopt});
  const ObjectId other =
      doc.insert_object_record(fixtures::make_box({5, 0, 0}, {6, 1, 1}), DefPlacement{def, std::nullopt});
  // Both objects are direct members of the definition, with no group between; the order given here
  // is the one the later checks compare against.
  DocumentEdit::of(doc).components.at_mut(def).members = {NodeId{o}, NodeId{other}};
  const InstanceId inst =
      doc.insert_instance_record(InstanceRecord{std::nullopt, {}, def, Transform::identity(), {}, {}, false});

  auto r = push_pull_face(doc, o, bar.band, -1.0);
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  const auto pieces = *pieces_of(*r);
  ASSERT_EQ(pieces.size(), 2u);
  // For direct members the pieces go at the end and the source keeps its entry although it is
  // flagged deleted. Inside a group, by contrast, the pieces take the source's position.
  EXPECT_EQ(doc.stores().components.at(def).members,
            (std::vector<NodeId>{NodeId{o}, NodeId{other}, NodeId{pieces[0]}, NodeId{pieces[1]}}));
  EXPECT_EQ(r->second.components, std::vector<ComponentId>{def});
  EXPECT_EQ(r->second.instances, std::vector<InstanceId>{inst});
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_EQ(doc.stores().components.at(def).members, (std::vector<NodeId>{NodeId{o}, NodeId{other}}));
  // Runs the same push again after an undo, so the member list has to cope with a source that was
  // replaced once and restored.
  push_through_round_trip(doc, o, bar.band, -1.0);
}

TEST(DocPushPull, PiecesTakeTheSourcesPlaceInItsGroupInsideADefinition) {
  Document doc;
  const ComponentId def = doc.insert_component_record(ComponentDef{});
  const GroupId g = doc.insert_group_record(GroupRecord{{}, std::string("Legs"), {}, std::nullopt, def, false});
  // The definition lists the group alone. The three objects name the definition in their placement
  // but are reached through the group.
  DocumentEdit::of(doc).components.at_mut(def).members = {NodeId{g}};
  pushtest::Bar bar;
  const ObjectId left = doc.insert_object_record(fixtures::make_box({-2, 0, 0}, {-1, 1, 1}), DefPlacement{def, g});
  const ObjectId o = doc.insert_object_record(bar.solid, DefPlacement{def, g});
  const ObjectId right = doc.insert_object_record(fixtures::make_box({5, 0, 0}, {6, 1, 1}), DefPlacement{def, g});
  // The source stands between two neighbours, so pieces appended at the end would give a different
  // list from pieces put in its place.
  DocumentEdit::of(doc).groups.at_mut(g).members = {NodeId{left}, NodeId{o}, NodeId{right}};
  (void)doc.insert_instance_record(InstanceRecord{std::nullopt, {}, def, Transform::identity(), {}, {}, false});

  const auto pieces = push_through_round_trip(doc, o, bar.band, -1.0);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(doc.stores().groups.at(g).members,
            (std::vector<NodeId>{NodeId{left}, NodeId{pieces[0]}, NodeId{pieces[1]}, NodeId{right}}));
  // The definition's own list is untouched, because the replacement happens one level down, in the
  // group.
  EXPECT_EQ(doc.stores().components.at(def).members, std::vector<NodeId>{NodeId{g}});
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  // The round trip ended redone, so this one undo brings the source back to its old position
  // between left and right.
  EXPECT_EQ(doc.stores().groups.at(g).members, (std::vector<NodeId>{NodeId{left}, NodeId{o}, NodeId{right}}));
}

TEST(DocPushPull, RefusalsChangeNothing) {
  Document doc;
  pushtest::Plate p;
  const ObjectId grouped = doc.insert_object_record(p.solid);
  const GroupId g = doc.insert_group_record(GroupRecord{{NodeId{grouped}}, {}, {}, std::nullopt, std::nullopt, false});
  // The group's record already lists the object; this sets the link from the object back to the
  // group, which makes it a grouped operand.
  doc.set_node_parent(NodeId{grouped}, g);
  const ObjectId gone = doc.insert_object_record(p.solid);
  DocumentEdit::of(doc).objects.at_mut(gone).deleted = true;
  const ComponentId dead = doc.insert_component_record(ComponentDef{{}, {}, true});
  // The object itself is live and only its definition is deleted, so the refusal names the
  // component and not the object.
  const ObjectId orphan = doc.insert_object_record(p.solid, DefPlacement{dead, std::nullopt});
  const ObjectId loose = doc.insert_object_record(p.solid);
  const auto before = saved(doc);

  struct Case {
    const char* what;
    ObjectId object;
    FaceId face;
    double distance;
    std::string_view code;
  };
  // Except for the tiny lift, the cases use the distance that goes through the plate, 0.2. The
  // lift of 5e-10 is nonzero but too small to count as a push.
  const Case cases[] = {
      {"grouped world object", grouped, p.square, -0.2, "GroupedOperand"},
      {"deleted object", gone, p.square, -0.2, "UnknownObject"},
      {"object of a deleted definition", orphan, p.square, -0.2, "UnknownComponent"},
      {"stale key", ObjectId{77, 1}, p.square, -0.2, "UnknownObject"},
      {"tiny lift", loose, p.square, 5e-10, "DistanceTooSmall"},
      {"dead face", loose, FaceId{99, 1}, -0.2, "UnknownFace"},
  };
  for (const Case& c : cases) {
    auto r = push_pull_face(doc, c.object, c.face, c.distance);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(refusal_name(r.error()), c.code) << c.what;
  }
  EXPECT_TRUE(doc.stores().undo_stack.empty());
  EXPECT_EQ(saved(doc), before);
  // The grouped object's push that stops short of the bottom is an ordinary push.
  EXPECT_TRUE(push_pull_face(doc, grouped, p.square, -0.1).has_value());
  expect_valid(doc);
}

TEST(DocPushPull, GroupSessionScope) {
  Document doc;
  pushtest::Plate p;
  const ObjectId outside = doc.insert_object_record(p.solid);
  const ObjectId member = doc.insert_object_record(p.solid);
  const GroupId g = doc.insert_group_record(GroupRecord{{NodeId{member}}, {}, {}, std::nullopt, std::nullopt, false});
  doc.set_node_parent(NodeId{member}, g);
  ASSERT_TRUE(enter_group(doc, g).has_value());
  // With the session open, an object outside the group is refused for scope, although the same
  // push works on an ungrouped object when no session is open.
  EXPECT_EQ(push_pull_face(doc, outside, p.square, -0.2).error().kind(), DocErrorKind::ExplodeSessionScope);
  // The surfaced member is in scope, and its pieces join the group when the session closes.
  auto r = push_pull_face(doc, member, p.square, -0.2);
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  const ObjectId piece = pieces_of(*r)->at(0);
  ASSERT_TRUE(exit_session(doc).has_value());
  // The deleted source is gone from the list, and the piece made during the session is the group's
  // only member.
  EXPECT_EQ(doc.stores().groups.at(g).members, std::vector<NodeId>{NodeId{piece}});
  expect_valid(doc);
}

}  // namespace
}  // namespace zuv::kernel
