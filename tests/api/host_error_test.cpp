// Host errors worded as refusals: every variant's code, explanation and detail, as clients read them.
#include <gtest/gtest.h>

#include "api/host_error.hpp"
#include "kernel/document/document_error.hpp"

namespace zuv::api::host {
namespace {

// Turns each host error in a table into a refusal with refusal_of and compares its code,
// explanation and detail with what a client should read. Several errors share a code: save_failed
// covers a failed write, an attempt to overwrite the open document and a failed PDF, and
// nothing_to_render covers the camera errors as well. For those, the explanation is what tells
// them apart, so it is compared word for word.
TEST(HostError, EveryVariantIsWordedOnce) {
  struct Case {
    // Filled either from a bare HostErrorKind, which converts by itself, or from a factory
    // function when the error carries arguments.
    HostError error;
    std::string refusal;
    std::string explanation;
    // An empty object, not null, when there is nothing to add. Otherwise it repeats figures from
    // the sentence as numbers: the page case gives 1200 pages and a limit of 1000, while the 40 ×
    // 30 tiles appear in the text alone.
    Json detail;
  };
  // Shared ending of the three messages about having no visible solids; the camera messages don't
  // use it.
  const std::string unseen = "Check that something is unhidden and un-tagged-away.";
  // The pixel counts, such as 25000000000, don't fit in 32 bits and must reach the detail
  // unshortened. The document error takes its expected text from Refusal::from_document_error, so
  // rewording it there needs no change here. A ready-made refusal must come through with its own
  // code, text and detail.
  const Case cases[] = {
      {HostError::load_failed("a.zuv", "No such file or directory"), "load_failed", "a.zuv: No such file or directory",
       Json::object()},
      {HostError::save_failed("/x/b.stl", "Permission denied"), "save_failed", "/x/b.stl: Permission denied",
       Json::object()},
      {HostErrorKind::PathRequired, "path_required", "This document has never been saved. Pass a path.",
       Json::object()},
      {HostError::overwrites_open_document("m.zuv"), "save_failed",
       "m.zuv: this is the open document's own file, and writing there would replace the model. Choose another path",
       Json::object()},
      {HostError::unsupported_import_extension("scan.ply"), "unsupported_format",
       "Unrecognized import extension for \"scan.ply\" — expected .stl, .gltf/.glb, .dae, or .skp.", Json::object()},
      {HostErrorKind::NothingToRender, "nothing_to_render", "This document has no visible solids to render. " + unseen,
       Json::object()},
      {HostErrorKind::NothingToDraw, "nothing_to_render", "This document has no visible solids to draw. " + unseen,
       Json::object()},
      {HostErrorKind::NothingToPrint, "nothing_to_render", "This document has no visible solids to print. " + unseen,
       Json::object()},
      {HostErrorKind::EyeOnTarget, "nothing_to_render", "The camera's eye sits on its target.", Json::object()},
      {HostErrorKind::DegenerateCamera, "nothing_to_render", "The camera is degenerate (eye on target).",
       Json::object()},
      {HostError::too_many_objects(65535), "too_many_objects",
       "more than 65535 renderable items — the id-buffer cannot index them", Json{{"max_items", 65535}}},
      {HostError::too_many_pages({1200, 40, 30, 1000}), "too_complex",
       "This print needs 1200 pages (40 × 30 tiles), more than the 1000 one print makes. Use a smaller scale or "
       "larger paper.",
       Json{{"pages", 1200}, {"limit", 1000}}},
      {HostError::shaded_print_too_complex(25'000'000'000, 16, 20'000'000'000), "too_complex",
       "This model is too complex for a shaded print at this scale (25000000000 pixel tests over 16 pages, budget "
       "20000000000). Use a smaller scale, larger paper or a line-art print.",
       Json{{"pixel_tests", 25'000'000'000}, {"pages", 16}, {"budget", 20'000'000'000}}},
      {HostError::line_drawing_too_complex(40'000'001, 40'000'000), "too_complex",
       "This model is too complex for a vector line drawing (40000001 candidate/occluder pairs, budget 40000000). "
       "Use a shaded print instead.",
       Json{{"pairs", 40'000'001}, {"budget", 40'000'000}}},
      {HostError::pdf_write_failed("too many objects"), "save_failed", "too many objects", Json::object()},
      {HostError::document(kernel::DocErrorKind::UnknownScene),
       Refusal::from_document_error(kernel::DocErrorKind::UnknownScene).refusal,
       Refusal::from_document_error(kernel::DocErrorKind::UnknownScene).explanation, Json::object()},
      {HostError::refused(Refusal::api("nothing_to_export", "x").with_detail({{"k", 1}})), "nothing_to_export", "x",
       Json{{"k", 1}}},
  };
  // A new variant is checked once it has its own row in the table.
  for (const Case& c : cases) {
    // Names the variant in each failure message, since the checks below are the same for all rows.
    SCOPED_TRACE(std::string(error_name(c.error)));
    const Refusal r = refusal_of(c.error);
    EXPECT_EQ(r.refusal, c.refusal);
    EXPECT_EQ(r.explanation, c.explanation);
    EXPECT_EQ(r.detail, c.detail);
  }
}

}  // namespace
}  // namespace zuv::api::host
