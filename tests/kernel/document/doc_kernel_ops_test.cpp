// Kernel operations on document objects: recording, refusals, and undo and redo through the
// document's stacks in step with the object's own history.
#include <gtest/gtest.h>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/history/history.hpp"
#include "kernel/solid_helpers.hpp"

namespace zuv::kernel {
namespace {

using doctest::expect_valid;
using testing::make_box;

constexpr FaceId kTop{2, 1};

// The edit after an undo uses 0.25 in place of this 0.5, so it is a different push from the one
// that was undone.
const KernelOp kPush = kernel_op::PushPull{kTop, 0.5};

struct DefFixture {
  Document doc;
  ComponentId def;
  ObjectId member;
  InstanceId a, b;
  DefFixture() {
    def = doc.insert_component_record(ComponentDef{});
    member = doc.insert_object_record(make_box(), DefPlacement{def, std::nullopt});
    // Membership runs both ways: the placement above names the definition, and here the definition
    // lists the object. Both sides are written by hand and must agree.
    DocumentEdit::of(doc).components.at_mut(def).members.push_back(NodeId{member});
    a = doc.insert_instance_record(InstanceRecord{std::nullopt, {}, def, Transform::identity(), {}, {}, false});
    // Two placements of one definition, so a report that stopped at the first instance would show
    // in the widening test.
    b = doc.insert_instance_record(InstanceRecord{std::nullopt, {}, def, Transform::identity(), {}, {}, false});
  }
};

TEST(DocKernelOps, RefusalsChangeNothing) {
  DefFixture f;
  const ObjectId world = f.doc.insert_object_record(make_box());
  const ObjectId gone = f.doc.insert_object_record(make_box());
  // Only the flag changes. The record stays in the store under the same key, so the refusal below
  // comes from the flag and not from a missing key.
  DocumentEdit::of(f.doc).objects.at_mut(gone).deleted = true;
  const ComponentId dead = f.doc.insert_component_record(ComponentDef{{}, {}, true});
  const Document before = f.doc;

  EXPECT_EQ(apply_object_op(f.doc, gone, kPush).error().kind(), DocErrorKind::UnknownObject);
  // The member is live, but it belongs to a definition, and the world operation answers for it as
  // if the key were unknown.
  EXPECT_EQ(apply_object_op(f.doc, f.member, kPush).error().kind(), DocErrorKind::UnknownObject);
  // The reverse case: a live world object that is not placed in the named definition.
  EXPECT_EQ(apply_def_op(f.doc, f.def, world, kPush).error().kind(), DocErrorKind::UnknownObject);
  // The member does not belong to the dead definition either, so this also pins which refusal
  // comes first: the component is checked before the object.
  EXPECT_EQ(apply_def_op(f.doc, dead, f.member, kPush).error().kind(), DocErrorKind::UnknownComponent);

  // A refused operation: the kernel's message and code, nothing recorded.
  ASSERT_TRUE(apply_object_op(f.doc, world, kPush).has_value());
  // Push and undo leave the undo depth where it was and one entry on the redo stack. That entry is
  // the witness: a successful edit would clear it, a refused one must not.
  ASSERT_TRUE(doctest::undo_checked(f.doc).has_value());
  const Object shape = *f.doc.object(world);
  // The path holds a single point, one short of the two a cut needs, so the kernel itself refuses
  // and the error kind is Op.
  auto r = apply_object_op(f.doc, world, kernel_op::SplitFace{std::nullopt, {{0, 0, 1}}, kTop});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), DocErrorKind::Op);
  EXPECT_EQ(refusal_name(r.error()), "PathTooShort");
  EXPECT_EQ(r.error().message(), "cut path needs at least two points");
  EXPECT_EQ(f.doc.stores().undo_stack.size(), before.stores().undo_stack.size());
  EXPECT_EQ(f.doc.stores().redo_stack.size(), 1u);
  EXPECT_EQ(*f.doc.object(world), shape);
  expect_valid(f.doc);
}

TEST(DocKernelOps, WorldOpUndoRedoThroughTheStacks) {
  Document doc;
  const ObjectId o = doc.insert_object_record(make_box());
  const Object s0 = *doc.object(o);
  auto r = apply_object_op(doc, o, kPush);
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  EXPECT_EQ(r->second.objects, std::vector<ObjectId>{o});
  // The document's record for a push that stays within one object. Undoing it also has to step the
  // object's own history back.
  ASSERT_NE(doc.stores().undo_stack.top()->get_if<action::AppliedObjectOp>(), nullptr);
  const Object s1 = *doc.object(o);

  auto u = doctest::undo_checked(doc);
  ASSERT_TRUE(u.has_value()) << u.error().debug();
  EXPECT_EQ(u->objects, std::vector<ObjectId>{o});
  EXPECT_EQ(StateProof::of(*doc.object(o)), StateProof::of(s0));
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_EQ(StateProof::of(*doc.object(o)), StateProof::of(s1));

  // An edit after undo leaves nothing to redo at either level.
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  ASSERT_TRUE(apply_object_op(doc, o, kernel_op::PushPull{kTop, 0.25}).has_value());
  EXPECT_EQ(doctest::redo_checked(doc).error().kind(), DocErrorKind::NothingToRedo);
  // The document's redo stack and the object's redo entries are separate, so the new edit has to
  // clear both or they would fall out of step.
  EXPECT_TRUE(doc.stores().objects.at(o).history->redo_entries.empty());
  expect_valid(doc);
}

TEST(DocKernelOps, DefinitionOpWidensToItsInstances) {
  DefFixture f;
  auto r = apply_def_op(f.doc, f.def, f.member, kPush);
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  EXPECT_EQ(r->second.objects, std::vector<ObjectId>{f.member});
  EXPECT_EQ(r->second.components, std::vector<ComponentId>{f.def});
  // Both instances are named, in the order they were inserted, although only the member's shape
  // changed.
  EXPECT_EQ(r->second.instances, (std::vector<InstanceId>{f.a, f.b}));
  auto u = doctest::undo_checked(f.doc);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->instances, (std::vector<InstanceId>{f.a, f.b}));
  EXPECT_EQ(*f.doc.object(f.member), make_box());
  ASSERT_TRUE(doctest::redo_checked(f.doc).has_value());
  expect_valid(f.doc);
}

TEST(DocKernelOps, FailedUndoPutsTheRecordBack) {
  Document doc;
  const ObjectId o = doc.insert_object_record(make_box());
  ASSERT_TRUE(apply_object_op(doc, o, kPush).has_value());
  // An unrecorded change of the shape (as a whole-shape replacement would leave it).
  Object moved = *doc.object(o);
  ASSERT_TRUE(moved.apply_transform(Transform::translation({5, 0, 0})).has_value());
  // Swapping the solid while the record and its history stay leaves an entry whose inverse no
  // longer fits the shape, which makes the undo fail.
  doc.set_object(o, std::make_shared<const Object>(moved));
  auto u = doctest::undo_checked(doc);
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().kind(), DocErrorKind::InverseFailed);
  EXPECT_EQ(refusal_name(u.error()), "InverseFailed");
  EXPECT_EQ(u.error().message(), "inverse op failed (kernel bug): no such face in this object");
  EXPECT_EQ(doc.stores().undo_stack.size(), 1u);
  EXPECT_EQ(*doc.object(o), moved);
  // The entry is still applied at the object level and still on the document's undo stack, so a
  // failed undo leaves the two levels in step.
  EXPECT_EQ(doc.stores().objects.at(o).history->applied.size(), 1u);
}

}  // namespace
}  // namespace zuv::kernel
