// Host errors, and their one wording as refusals.
#include "api/host_error.hpp"

#include <fmt/format.h>

namespace zuv::api::host {

namespace {

// Lists the kinds the one-argument constructor accepts. A new kind falls to `default` and is
// rejected there until it is added here.
bool carries_no_data(HostErrorKind kind) {
  switch (kind) {
    case HostErrorKind::PathRequired:
    case HostErrorKind::NothingToRender:
    case HostErrorKind::NothingToDraw:
    case HostErrorKind::NothingToPrint:
    case HostErrorKind::EyeOnTarget:
    case HostErrorKind::DegenerateCamera: return true;
    default: return false;
  }
}

// The refusal code of a variant; none for a document error or a passed-on refusal, which bring their own.
std::string_view code_of(HostErrorKind kind) {
  // Several kinds share a code, so a caller that needs to tell a failed save from a failed PDF
  // write must look at the explanation. The views returned point at string literals and stay
  // valid.
  switch (kind) {
    case HostErrorKind::LoadFailed: return "load_failed";
    case HostErrorKind::PathRequired: return "path_required";
    case HostErrorKind::SaveFailed:
    case HostErrorKind::OverwritesOpenDocument:
    case HostErrorKind::PdfWriteFailed: return "save_failed";
    case HostErrorKind::UnsupportedImportExtension: return "unsupported_format";
    case HostErrorKind::NothingToRender:
    case HostErrorKind::NothingToDraw:
    case HostErrorKind::NothingToPrint:
    case HostErrorKind::EyeOnTarget:
    case HostErrorKind::DegenerateCamera: return "nothing_to_render";
    case HostErrorKind::TooManyObjects: return "too_many_objects";
    case HostErrorKind::TooManyPages:
    case HostErrorKind::ShadedPrintTooComplex:
    case HostErrorKind::LineDrawingTooComplex: return "too_complex";
    // These two give an empty code, which `refusal_of` never puts into a refusal: it returns the
    // wrapped one for both.
    case HostErrorKind::Document:
    case HostErrorKind::Refused: break;
  }
  return {};
}

}  // namespace

// `payload_` is left at its first alternative, `std::monostate`, meaning no data.
HostError::HostError(HostErrorKind kind) : kind_(kind) {
  ZUV_INVARIANT(carries_no_data(kind), "a host error that carries data made without it");
}

// Each factory fixes which payload type goes with its kind. `refusal_of` reads it back with
// `std::get`, which throws on a mismatch, so the two must change together.
HostError HostError::load_failed(std::string path, std::string reason) {
  return {HostErrorKind::LoadFailed, File{std::move(path), std::move(reason)}};
}

HostError HostError::save_failed(std::string path, std::string reason) {
  return {HostErrorKind::SaveFailed, File{std::move(path), std::move(reason)}};
}

// The reason stays empty because the fixed message supplies the explanation.
HostError HostError::overwrites_open_document(std::string path) {
  return {HostErrorKind::OverwritesOpenDocument, File{std::move(path), {}}};
}

HostError HostError::unsupported_import_extension(std::string path) {
  return {HostErrorKind::UnsupportedImportExtension, File{std::move(path), {}}};
}

HostError HostError::too_many_objects(std::uint64_t max_items) { return {HostErrorKind::TooManyObjects, max_items}; }

HostError HostError::too_many_pages(Pages pages) { return {HostErrorKind::TooManyPages, pages}; }

HostError HostError::shaded_print_too_complex(std::uint64_t pixel_tests, std::uint64_t pages, std::uint64_t budget) {
  return {HostErrorKind::ShadedPrintTooComplex, Work{pixel_tests, pages, budget}};
}

// A line drawing has no page count, so `pages` is 0 and `refusal_of` leaves it out of both wording
// and detail.
HostError HostError::line_drawing_too_complex(std::uint64_t pairs, std::uint64_t budget) {
  return {HostErrorKind::LineDrawingTooComplex, Work{pairs, 0, budget}};
}

// Only the reason is filled in; `refusal_of` does not read the path for this kind.
HostError HostError::pdf_write_failed(std::string reason) {
  return {HostErrorKind::PdfWriteFailed, File{{}, std::move(reason)}};
}

HostError HostError::document(kernel::DocumentError error) { return {HostErrorKind::Document, std::move(error)}; }

HostError HostError::refused(Refusal refusal) { return {HostErrorKind::Refused, std::move(refusal)}; }

// Picks the code and fixed message by kind, then lets each case add its payload. Kinds without
// data leave the switch and share the return at the end.
Refusal refusal_of(const HostError& error) {
  const HostErrorKind kind = error.kind();
  const std::string_view fixed = kernel::error_message(kind);
  const auto& payload = error.payload();
  const std::string code(code_of(kind));
  switch (kind) {
    case HostErrorKind::LoadFailed:
    case HostErrorKind::SaveFailed: {
      const auto& file = std::get<HostError::File>(payload);
      // The failure's own reason replaces the fixed message: path "a.stl" with reason "truncated"
      // reads "a.stl: truncated".
      return Refusal::api(code, fmt::format("{}: {}", file.path, file.reason));
    }
    case HostErrorKind::OverwritesOpenDocument:
      return Refusal::api(code, fmt::format("{}: {}", std::get<HostError::File>(payload).path, fixed));
    // For "a.obj" this reads: Unrecognized import extension for "a.obj" — expected .stl,
    // .gltf/.glb, .dae, or .skp.
    case HostErrorKind::UnsupportedImportExtension:
      return Refusal::api(code, fmt::format("Unrecognized import extension for \"{}\" — {}",
                                            std::get<HostError::File>(payload).path, fixed));
    // The reason is the whole explanation, with nothing set around it.
    case HostErrorKind::PdfWriteFailed: return Refusal::api(code, std::get<HostError::File>(payload).reason);
    case HostErrorKind::TooManyObjects:
      return Refusal::api(code, std::string(fixed)).with_detail({{"max_items", std::get<std::uint64_t>(payload)}});
    case HostErrorKind::TooManyPages: {
      const auto& p = std::get<HostError::Pages>(payload);
      // With 12 pages, 4 cols, 3 rows and a limit of 10, the text says 12 pages (4 × 3 tiles),
      // more than the 10 one print makes. The detail carries just pages and limit.
      return Refusal::api(code, fmt::format("This print needs {} pages ({} × {} tiles), more than the {} one print "
                                            "makes. {}",
                                            p.pages, p.cols, p.rows, p.limit, fixed))
          .with_detail({{"pages", p.pages}, {"limit", p.limit}});
    }
    case HostErrorKind::ShadedPrintTooComplex: {
      const auto& w = std::get<HostError::Work>(payload);
      // `done` counts pixel tests here and goes out under the key "pixel_tests"; the line drawing
      // case below sends the same field as "pairs".
      return Refusal::api(code, fmt::format("This model is too complex for a shaded print at this scale ({} pixel "
                                            "tests over {} pages, budget {}). {}",
                                            w.done, w.pages, w.budget, fixed))
          .with_detail({{"pixel_tests", w.done}, {"pages", w.pages}, {"budget", w.budget}});
    }
    case HostErrorKind::LineDrawingTooComplex: {
      const auto& w = std::get<HostError::Work>(payload);
      return Refusal::api(code, fmt::format("This model is too complex for a vector line drawing ({} "
                                            "candidate/occluder pairs, budget {}). {}",
                                            w.done, w.budget, fixed))
          .with_detail({{"pairs", w.done}, {"budget", w.budget}});
    }
    // The document error becomes a refusal by its own conversion, so neither `code` nor `fixed` is
    // used.
    case HostErrorKind::Document: return Refusal::from_document_error(std::get<kernel::DocumentError>(payload));
    // Returned as a copy, unchanged, since it was already worded before it was wrapped.
    case HostErrorKind::Refused: return std::get<Refusal>(payload);
    // Listed one by one instead of through a `default`, so a compiler that checks switches over
    // enums can point out a new kind that has no case.
    case HostErrorKind::PathRequired:
    case HostErrorKind::NothingToRender:
    case HostErrorKind::NothingToDraw:
    case HostErrorKind::NothingToPrint:
    case HostErrorKind::EyeOnTarget:
    case HostErrorKind::DegenerateCamera: break;
  }
  // For example, PathRequired gives code "path_required" with its fixed message alone and no
  // detail added.
  return Refusal::api(code, std::string(fixed));
}

}  // namespace zuv::api::host
