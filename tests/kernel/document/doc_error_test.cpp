// DocumentError: fixed texts, names, wrapped errors shown unchanged.
#include <gtest/gtest.h>

#include <set>

#include "kernel/document/document_error.hpp"
#include "kernel/base/error.hpp"
#include "kernel/sketch/sketch.hpp"
#include "kernel/geom/transform.hpp"

namespace zuv::kernel {
namespace {

// The loop casts 0 up to kDocErrorKindCount - 1, so the enum values must run on from zero without
// gaps. The set drops duplicates, so its size reaches the count only when no two kinds share a
// name.
TEST(DocumentError, EveryVariantHasANameAndTheTableMessages) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < kDocErrorKindCount; ++i) names.insert(error_name(static_cast<DocErrorKind>(i)));
  EXPECT_EQ(names.size(), kDocErrorKindCount);

  struct Case {
    DocErrorKind kind;
    const char* name;
    const char* message;
  };
  // Texts are matched byte for byte. \xE2\x80\x94 is a dash in UTF-8, and the space after it ends
  // the escape: with "enter" following directly, its "e" would be read as one more hex digit.
  const Case cases[] = {
      {DocErrorKind::UnknownSketch, "UnknownSketch", "no such sketch in this document"},
      {DocErrorKind::ComponentExpansionExceeded, "ComponentExpansionExceeded",
       "this would multiply past 1000000 rendered component parts"},
      {DocErrorKind::AttrValueTooDeep, "AttrValueTooDeep", "attribute value nests deeper than 64 levels"},
      {DocErrorKind::NothingToUndo, "NothingToUndo", "nothing to undo"},
      {DocErrorKind::SketchGestureNotOpen, "SketchGestureNotOpen", "no open sketch gesture for this sketch"},
      {DocErrorKind::CannotExplodeNonUniformScale, "CannotExplodeNonUniformScale",
       "cannot explode an instance with a live in-progress sketch through a non-uniformly-scaled pose \xE2\x80\x94 "
       "the sketch's curves cannot map exactly; even out the instance's scale first, or extrude/finish the sketch "
       "before exploding"},
      {DocErrorKind::ExplodeSessionNestedGroup, "ExplodeSessionNestedGroup",
       "cannot open a nested group for editing directly \xE2\x80\x94 enter its enclosing group first"},
  };
  for (const auto& c : cases) {
    // Built from a bare kind with nothing wrapped inside, so kind name, refusal name and debug
    // text all coincide here.
    DocumentError e = c.kind;
    EXPECT_EQ(error_name(e.kind()), c.name);
    EXPECT_EQ(refusal_name(e), c.name);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.debug(), c.name);
  }
  // Pins the numeric values, so adding, removing or moving a variant ahead of either one shows up
  // here.
  EXPECT_EQ(static_cast<int>(DocErrorKind::ExplodeSessionNestedGroup), 65);
  EXPECT_EQ(static_cast<int>(DocErrorKind::Sketch), 34);
}

TEST(DocumentError, WrappedErrorsKeepTheirTexts) {
  // A wrapped error has two names: kind() stays at the outer Sketch, while refusal_name reaches
  // through to the inner variant. Only debug shows both.
  auto sk = DocumentError::sketch(SketchError(SketchErrorKind::RestoreConflicts));
  EXPECT_EQ(sk.kind(), DocErrorKind::Sketch);
  EXPECT_EQ(sk.message(), "the restored outline would cross geometry drawn since the extrusion");
  EXPECT_EQ(refusal_name(sk), "RestoreConflicts");
  EXPECT_EQ(error_name(sk.kind()), "Sketch");
  EXPECT_EQ(snake_case(refusal_name(sk)), "restore_conflicts");
  EXPECT_EQ(sk.debug(), "Sketch(RestoreConflicts)");

  // The index given to the inner error must survive wrapping, both in the message and in the debug
  // text.
  auto off = DocumentError::sketch(SketchError::point_off_plane(1));
  EXPECT_EQ(off.message(), "input point 1 is off the sketch plane");
  EXPECT_EQ(off.debug(), "Sketch(PointOffPlane { which: 1 })");

  auto tr = DocumentError::transform(TransformError::Reflection);
  EXPECT_EQ(tr.message(), error_message(TransformError::Reflection));
  EXPECT_EQ(refusal_name(tr), "Reflection");

  // The inverse-failure variant prefixes the inner message and keeps its own code.
  const InnerError op{"KernelOpError", "UnknownFace", "no such face", "PushPull(UnknownFace)"};
  // The same inner error goes under two kinds, so any difference in the results comes from the
  // outer kind alone. Op passes the message through untouched.
  auto wrapped = DocumentError::wrap(DocErrorKind::Op, op);
  auto inverse = DocumentError::wrap(DocErrorKind::InverseFailed, op);
  EXPECT_EQ(wrapped.message(), "no such face");
  EXPECT_EQ(inverse.message(), "inverse op failed (kernel bug): no such face");
  EXPECT_EQ(refusal_name(inverse), "InverseFailed");
  EXPECT_EQ(inverse.debug(), "InverseFailed(PushPull(UnknownFace))");

  // The operand is part of the error's value: it picks "first" or "second" in the message, and two
  // errors of the same kind with different operands compare unequal.
  auto b = DocumentError::boolean_operand_not_solid(Operand::B);
  EXPECT_EQ(b.message(), "an object in the second selection is not a watertight solid");
  EXPECT_EQ(b.debug(), "BooleanOperandNotSolid { which: B }");
  EXPECT_EQ(DocumentError::boolean_operand_not_solid(Operand::A).message(),
            "an object in the first selection is not a watertight solid");
  EXPECT_NE(b, DocumentError::boolean_operand_not_solid(Operand::A));
}

}  // namespace
}  // namespace zuv::kernel
