// Painting faces and objects, opacity, their undo records, and the undo of a paint whose face
// was rebuilt under a new key in between.
#include <gtest/gtest.h>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/materials.hpp"
#include "kernel/solid_helpers.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/solid_helpers.hpp"

namespace zuv::kernel {
namespace {

// The fixture holds a document with one box, two materials and one chosen face, all put in as
// records, so the undo stack starts empty and the tests can count entries from zero. They paint or
// change opacity through the public calls, sometimes alter the document behind the history's back,
// and then replay. A replay that cannot find its target must fail, leaving its record on the stack
// it came from.
struct Painted {
  Document doc;
  ObjectId box = doc.insert_object_record(testing::make_box());
  MaterialId red = doc.insert_material_record(Material{"red", std::nullopt, Rgba{255, 0, 0, 255}});
  MaterialId blue = doc.insert_material_record(Material{"blue", std::nullopt, Rgba{0, 0, 255, 255}});
  // Members are initialised in the order they are declared, so doc and box must stay above this
  // line.
  FaceId face = (*doc.object(box)->faces.begin()).first;
  std::optional<MaterialId> face_material(FaceId f) const { return doc.object(box)->faces.at(f).material; }

  /// Puts the face back under a new key, geometry unchanged (as the undo of a later kernel
  /// operation may); `keep` false drops it instead.
  FaceId rekey_face(bool keep) {
    // The document shares its objects as const, so the change is made on a copy, which then
    // replaces the original in one step.
    Object copy = *doc.object(box);
    Face f = *copy.faces.remove(face);
    if (!keep) {
      doc.set_object(box, std::make_shared<const Object>(std::move(copy)));
      return FaceId{};
    }
    // Another face first, so that the old slot is not simply reused.
    const FaceId other = (*copy.faces.begin()).first;
    Face g = *copy.faces.remove(other);
    const FaceId moved_other = copy.faces.insert(g);
    const FaceId moved = copy.faces.insert(f);
    // Loops and shells name their faces by key, so both must follow the move or the box would no
    // longer validate. The "else if" keeps a link that was just given its new key from being
    // tested a second time.
    for (auto [id, l] : copy.loops) {
      if (l.face == kernel::FaceLink(face))
        l.face = moved;
      else if (l.face == kernel::FaceLink(other))
        l.face = moved_other;
    }
    for (auto [id, s] : copy.shells) {
      for (kernel::FaceLink& k : s.faces) {
        if (k == kernel::FaceLink(face))
          k = moved;
        else if (k == kernel::FaceLink(other))
          k = moved_other;
      }
    }
    doc.set_object(box, std::make_shared<const Object>(std::move(copy)));
    return moved;
  }
};

TEST(Materials, PaintRecordsEveryTimeAndChecksMaterialFirst) {
  Painted p;
  ASSERT_TRUE(paint_face(p.doc, p.box, p.face, p.red).has_value());
  ASSERT_TRUE(paint_face(p.doc, p.box, p.face, p.red).has_value());
  // Painting the same colour again still counts as an action, unlike setting an unchanged opacity.
  EXPECT_EQ(p.doc.stores().undo_stack.size(), 2u);
  EXPECT_EQ(p.face_material(p.face), p.red);

  const MaterialId stale{99, 1};
  struct Case {
    ObjectId object;
    FaceId face;
    std::optional<MaterialId> material;
    DocErrorKind error;
  };
  // The first case is wrong in two ways, an unknown object and a stale material, and must report
  // the material. That fixes the order of the checks; the other two cases have one fault each.
  const Case cases[] = {
      {ObjectId{77, 1}, p.face, stale, DocErrorKind::UnknownMaterial},
      {ObjectId{77, 1}, p.face, p.blue, DocErrorKind::UnknownObject},
      {p.box, FaceId{999, 1}, p.blue, DocErrorKind::UnknownFace},
  };
  for (const Case& c : cases) {
    auto r = paint_face(p.doc, c.object, c.face, c.material);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.error);
  }
  EXPECT_EQ(set_object_material(p.doc, ObjectId{77, 1}, stale).error().kind(), DocErrorKind::UnknownMaterial);
  EXPECT_EQ(p.doc.stores().undo_stack.size(), 2u);

  // The stack now grows to four: red, red, the object's blue, and the cleared face. The first undo
  // below brings the face back to red, and the second takes the blue off the object.
  ASSERT_TRUE(set_object_material(p.doc, p.box, p.blue).has_value());
  ASSERT_TRUE(paint_face(p.doc, p.box, p.face, std::nullopt).has_value());
  // The object is blue by now, yet the face reads as unpainted: this field holds only the face's
  // own material, not one taken from the object.
  EXPECT_EQ(p.face_material(p.face), std::nullopt);
  ASSERT_TRUE(doctest::undo_checked(p.doc).has_value());
  EXPECT_EQ(p.face_material(p.face), p.red);
  const auto change = doctest::undo_checked(p.doc);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->objects, std::vector<ObjectId>{p.box});
  EXPECT_EQ(p.doc.object(p.box)->material, std::nullopt);
}

TEST(Materials, OpacityRecordsOnlyAChangeAndUndoRestoresOnlyAlpha) {
  Painted p;
  // Red already has alpha 255, so nothing changes and nothing is recorded.
  ASSERT_TRUE(set_material_opacity(p.doc, p.red, 255).has_value());
  EXPECT_EQ(p.doc.stores().undo_stack.size(), 0u);
  ASSERT_TRUE(set_material_opacity(p.doc, p.red, 70).has_value());
  EXPECT_EQ(p.doc.stores().undo_stack.size(), 1u);
  DocumentEdit::of(p.doc).materials.at_mut(p.red).color.g = 9;  // a colour change in between stays
  ASSERT_TRUE(doctest::undo_checked(p.doc).has_value());
  // Alpha returns from 70 to 255 while the green of 9 stays. An undo that put back the whole old
  // colour would give 0 there.
  EXPECT_EQ(p.doc.stores().materials.at(p.red).color, (Rgba{255, 9, 0, 255}));
  EXPECT_EQ(set_material_opacity(p.doc, MaterialId{50, 1}, 1).error().kind(), DocErrorKind::UnknownMaterial);
}

TEST(Materials, UndoFindsAFaceRebuiltUnderANewKey) {
  Painted p;
  ASSERT_TRUE(paint_face(p.doc, p.box, p.face, p.red).has_value());
  const FaceId moved = p.rekey_face(true);
  // If the key had stayed the same, the undo below would find the face directly and the test would
  // prove nothing.
  ASSERT_NE(moved, p.face);
  ASSERT_TRUE(p.doc.object(p.box)->validate().has_value());
  EXPECT_EQ(p.face_material(moved), p.red);

  ASSERT_TRUE(doctest::undo_checked(p.doc).has_value());
  EXPECT_EQ(p.face_material(moved), std::nullopt);
  // The record was made for the old key, so redo and the second undo have to find the moved face
  // as well, not just the first undo.
  ASSERT_TRUE(doctest::redo_checked(p.doc).has_value());
  EXPECT_EQ(p.face_material(moved), p.red);
  ASSERT_TRUE(doctest::undo_checked(p.doc).has_value());
  EXPECT_EQ(p.face_material(moved), std::nullopt);
}

TEST(Materials, UndoOfAPaintWhoseFaceIsGoneRefusesAndKeepsTheRecord) {
  Painted p;
  ASSERT_TRUE(paint_face(p.doc, p.box, p.face, p.red).has_value());
  p.rekey_face(false);
  const auto undo = doctest::undo_checked(p.doc);
  ASSERT_FALSE(undo.has_value());
  EXPECT_EQ(undo.error().kind(), DocErrorKind::UnknownFace);
  // The refused record stays where it was and does not cross to the redo stack, so the history is
  // the same as before the attempt.
  EXPECT_EQ(p.doc.stores().undo_stack.size(), 1u);
  EXPECT_EQ(p.doc.stores().redo_stack.size(), 0u);
}

TEST(Materials, ReplaceMaterialReplayRefusesStaleTargets) {
  Painted p;
  // The record is pushed without carrying out the replacement, so the face and the box still have
  // no material. Undo writes the old material, red, to both targets whatever they hold at the
  // time.
  p.doc.record(DocAction{action::ReplacedMaterial{{{p.box, p.face}}, {p.box}, p.red, p.blue}});
  ASSERT_TRUE(doctest::undo_checked(p.doc).has_value());
  EXPECT_EQ(p.face_material(p.face), p.red);
  EXPECT_EQ(p.doc.object(p.box)->material, p.red);
  // Set directly, with no record, so the redo meets a target that went away without the history
  // knowing.
  DocumentEdit::of(p.doc).objects.at_mut(p.box).deleted = true;
  const auto redo = doctest::redo_checked(p.doc);
  ASSERT_FALSE(redo.has_value());
  EXPECT_EQ(redo.error().kind(), DocErrorKind::ReplaceMaterialReplayStale);
  EXPECT_EQ(p.doc.stores().redo_stack.size(), 1u);
  // Still red and not blue: the stale box is noticed before the face is repainted.
  EXPECT_EQ(p.face_material(p.face), p.red);
}

}  // namespace
}  // namespace zuv::kernel
