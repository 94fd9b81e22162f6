// Refusals: data objects, the conversion of document and kernel errors, and the host's default answers.
#include <gtest/gtest.h>

#include "api/host.hpp"
#include "api_helpers.hpp"
#include "api/refusal.hpp"
#include "kernel/document/document_error.hpp"
#include "kernel/geom/transform.hpp"

namespace zuv::api {
namespace {

// The expected text is compared byte for byte, so it pins the key order and also that a refusal
// without details still carries an empty detail object rather than null or a missing key.
TEST(Refusal, DataObjectHasSortedKeys) {
  const Refusal r = Refusal::api("distance_too_small", "x");
  EXPECT_EQ(
      r.into_data(2, "zuv.solid.extrude").dump(),
      R"({"detail":{},"explanation":"x","failed_index":2,"failed_method":"zuv.solid.extrude","refusal":"distance_too_small"})");
  // The extra parentheses keep the comma inside the braces from being read as a macro argument
  // separator.
  EXPECT_EQ(r.with_detail(Json{{"k", 1}}).detail, (Json{{"k", 1}}));
}

TEST(Refusal, SnakeCase) {
  EXPECT_EQ(kernel::snake_case("UnknownFace"), "unknown_face");
  // Each capital after the first starts a new word, so the single letter A becomes a word of its
  // own: Not, A, Sub, Face.
  EXPECT_EQ(kernel::snake_case("NotASubFace"), "not_a_sub_face");
}

// The argument order is type, name, message, debug. The conversion takes its code from the name,
// so a new row must put the variant's name second.
kernel::InnerError inner(std::string type, std::string name, std::string message, std::string debug) {
  return kernel::InnerError{std::move(type), std::move(name), std::move(message), std::move(debug)};
}

TEST(Refusal, FromDocumentError) {
  using kernel::DocErrorKind;
  using kernel::DocumentError;
  const std::string face = "That face is no longer there — the model changed since it was picked. Click it again.";
  struct Case {
    DocumentError error;
    const char* code;
    std::string explanation;
  };
  // For a wrapped error the code comes from the inner name, not from the outer kind: Slice around
  // Degenerate gives "degenerate". The two Op rows differ in their debug text alone and must still
  // give the same answer as the bare UnknownFace kind.
  const Case cases[] = {
      {DocumentError(DocErrorKind::UnknownFace), "unknown_face", face},
      {DocumentError::wrap(DocErrorKind::Op,
                           inner("KernelOpError", "UnknownFace", "unknown face", "PushPull(UnknownFace)")),
       "unknown_face", face},
      {DocumentError::wrap(DocErrorKind::Op,
                           inner("KernelOpError", "UnknownFace", "unknown face", "Sticky(UnknownFace)")),
       "unknown_face", face},
      {DocumentError::wrap(DocErrorKind::Slice,
                           inner("SliceError", "Degenerate", "the pieces are degenerate", "Degenerate")),
       "degenerate", "The cut would produce pieces too thin to build. Move the slicing plane a little and try again."},
      {DocumentError::wrap(DocErrorKind::InvalidAxesFrame,
                           inner("AxesFrameError", "NonFinite", "axes frame has a non-finite component", "NonFinite")),
       "non_finite", ""},
      {DocumentError(DocErrorKind::NothingToUndo), "nothing_to_undo", "Nothing to undo."},
      {DocumentError(DocErrorKind::TransactionHistoryDisturbed), "transaction_history_disturbed",
       "A connected tool undid history in the middle of its own batch, so the whole batch was discarded and the "
       "model was left unchanged."},
  };
  for (const Case& c : cases) {
    const Refusal r = Refusal::from_document_error(c.error);
    EXPECT_EQ(r.refusal, c.code);
    // A name without a catalogue entry falls back to the document error's own message.
    EXPECT_EQ(r.explanation, c.explanation.empty() ? c.error.message() : c.explanation) << c.code;
    // No row carries details, and the converted refusal must then hold an empty object, which is
    // not equal to a null value.
    EXPECT_EQ(r.detail, Json::object());
  }
}

TEST(Refusal, FailuresFarFromTheOriginNameThePrecision) {
  // A kernel failure met where the coordinates round by more than the point tolerance says that
  // the distance may be what stood in the way, under the same code. Failures the distance has
  // nothing to do with read as anywhere else.
  using kernel::DocErrorKind;
  using kernel::DocumentError;
  const DocumentError contact =
      DocumentError::wrap(DocErrorKind::Boolean, inner("BooleanError", "DegenerateContact", "m", "DegenerateContact"));
  const Refusal near = Refusal::from_document_error(contact);
  // The mark goes on a copy, because contact is const and the near refusal must come from the same
  // error without the mark.
  const Refusal far = Refusal::from_document_error(DocumentError(contact).far_from_origin(5e6));
  EXPECT_EQ(far.refusal, "degenerate_contact");
  EXPECT_NE(far.explanation, near.explanation);
  EXPECT_NE(far.explanation.find("too far from the origin for a boolean's precision"), std::string::npos);
  EXPECT_EQ(far.detail, Json::object());
  // This lookup takes the kernel's own spelling of the name, not the snake case code that goes
  // into a refusal.
  for (const char* name : {"Degenerate", "SweepDegenerate", "ProfileNotPerpendicular"})
    EXPECT_NE(far_catalogue_explanation(name).find("too far from the origin"), std::string::npos) << name;
  // Distance plays no part in a grouped operand, so the marked error must convert to a refusal
  // equal to that of the unmarked kind.
  const DocumentError grouped = DocumentError(DocErrorKind::GroupedOperand).far_from_origin(5e6);
  EXPECT_EQ(Refusal::from_document_error(grouped), Refusal::from_document_error(DocErrorKind::GroupedOperand));
}

// Some kernel errors reach the conversion as plain enum values with no document error around them.
// Passing their name and message separately must give the same kind of result: "Singular" becomes
// the code "singular" with its own sentence.
TEST(Refusal, BareKernelErrorsUseTheSameConversion) {
  const auto singular = kernel::TransformError::Singular;
  const Refusal r = Refusal::from_error_name(kernel::error_name(singular), kernel::error_message(singular));
  EXPECT_EQ(r.refusal, "singular");
  EXPECT_EQ(r.explanation, "That transform would scale the object down to nothing, so it was refused.");
  const auto degenerate = kernel::TransformError::DegenerateAxis;
  const Refusal axis = Refusal::from_error_name(kernel::error_name(degenerate), kernel::error_message(degenerate));
  EXPECT_EQ(axis.refusal, "degenerate_axis");
}

TEST(Refusal, EveryDocumentVariantConvertsToItsSnakeName) {
  // The cast relies on the kinds being numbered from 0 without gaps up to the count.
  for (std::size_t k = 0; k < kernel::kDocErrorKindCount; ++k) {
    const auto kind = static_cast<kernel::DocErrorKind>(k);
    // A wrapping kind takes its code from the inner error, so its own name would be the wrong
    // expectation. The two kinds named here are left out as well, so this test pins nothing about
    // them.
    if (kernel::DocumentError::is_wrapping(kind) || kind == kernel::DocErrorKind::InverseFailed ||
        kind == kernel::DocErrorKind::BooleanOperandNotSolid)
      continue;
    const kernel::DocumentError e(kind);
    const Refusal r = Refusal::from_document_error(e);
    EXPECT_EQ(r.refusal, kernel::snake_case(kernel::error_name(kind)));
    EXPECT_FALSE(r.explanation.empty()) << r.refusal;
    // Every document variant has its own catalogue sentence.
    EXPECT_FALSE(catalogue_explanation(kernel::error_name(kind)).empty()) << r.refusal;
  }
}

TEST(Host, DefaultAnswers) {
  testing::StubHost h;  // overrides none of the five defaulted operations
  EXPECT_TRUE(h.documents().empty());
  // The defaults fall into two groups: listing documents and being told of an applied scene
  // succeed quietly, while the three viewport operations refuse with the capability they lack.
  EXPECT_TRUE(h.scene_applied(5).has_value());
  const auto z = h.zoom_extents();
  // This must stop the test on failure, because the lines below read the error, which exists only
  // when there is no value.
  ASSERT_FALSE(z);
  EXPECT_EQ(z.error().refusal, "host_capability_missing");
  EXPECT_EQ(z.error().explanation,
            "This host cannot frame the viewport to fit the model. Connect through a host that can (zuv-cli has file "
            "access; the desktop app renders).");
  EXPECT_EQ(z.error().detail, (Json{{"capability", "frame the viewport to fit the model"}}));
  EXPECT_EQ(h.set_camera({}).error().detail, (Json{{"capability", "move the viewport camera"}}));
  EXPECT_EQ(h.set_display_units("mm").error().detail, (Json{{"capability", "set the display unit format"}}));
  // Wire names match by exact case: "top" is a view, "Top" gives no value.
  EXPECT_EQ(host::view_from_wire("top"), host::StandardView::Top);
  EXPECT_FALSE(host::view_from_wire("Top").has_value());
}

}  // namespace
}  // namespace zuv::api
