// Host errors: why a host could not do what a command asked of it, as typed values, and the one
// place where they are worded as refusals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "api/refusal.hpp"
#include "kernel/base/error.hpp"
#include "kernel/document/document_error.hpp"

namespace zuv::api::host {

/// The variants of `HostError`, with the data each carries.
enum class HostErrorKind : std::uint8_t {
  LoadFailed,                  ///< a file could not be read or decoded: path, reason
  SaveFailed,                  ///< a file could not be written: path, reason
  PathRequired,                ///< a save without a path of a document never saved
  OverwritesOpenDocument,      ///< a file that is not the document aimed at the document's own file: path
  UnsupportedImportExtension,  ///< an import path whose extension names no importer: path
  NothingToRender,             ///< a snapshot with no visible solid
  NothingToDraw,               ///< a line drawing with no visible solid
  NothingToPrint,              ///< a print with no visible solid
  EyeOnTarget,                 ///< a camera whose eye sits on its target
  DegenerateCamera,            ///< a camera the hidden-line solver cannot look through
  TooManyObjects,              ///< more renderable items than the id buffer indexes: max_items
  TooManyPages,                ///< a print past the page limit: pages, cols, rows, limit
  ShadedPrintTooComplex,       ///< a shaded print past its work budget: pixel_tests, pages, budget
  LineDrawingTooComplex,       ///< a hidden-line drawing past its pair budget: pairs, budget
  PdfWriteFailed,              ///< the PDF writer's failure: reason
  Document,                    ///< a document error (an unknown scene, the ingestion of an import)
  Refused,                     ///< a refusal worded before the host had it (the entry limit, an
                               ///< exporter's, a missing length unit)
};

/// One name and one fixed message per variant, in declaration order. A refusal's explanation is the
/// fixed message with the variant's data set around it; a failure's own text (the reason of a file
/// or PDF failure) stands in its place, as a wrapped error's does.
inline constexpr kernel::ErrorText kHostErrorTexts[] = {
    {"LoadFailed", "the file could not be read"},
    {"SaveFailed", "the file could not be written"},
    {"PathRequired", "This document has never been saved. Pass a path."},
    {"OverwritesOpenDocument",
     "this is the open document's own file, and writing there would replace the model. Choose another path"},
    {"UnsupportedImportExtension", "expected .stl, .gltf/.glb, .dae, or .skp."},
    {"NothingToRender",
     "This document has no visible solids to render. Check that something is unhidden and un-tagged-away."},
    {"NothingToDraw",
     "This document has no visible solids to draw. Check that something is unhidden and un-tagged-away."},
    {"NothingToPrint",
     "This document has no visible solids to print. Check that something is unhidden and un-tagged-away."},
    {"EyeOnTarget", "The camera's eye sits on its target."},
    {"DegenerateCamera", "The camera is degenerate (eye on target)."},
    {"TooManyObjects", "more than 65535 renderable items — the id-buffer cannot index them"},
    {"TooManyPages", "Use a smaller scale or larger paper."},
    {"ShadedPrintTooComplex", "Use a smaller scale, larger paper or a line-art print."},
    {"LineDrawingTooComplex", "Use a shaded print instead."},
    {"PdfWriteFailed", "the PDF could not be written"},
    {"Document", "the document refused"},
    {"Refused", "refused"},
};
static_assert(std::size(kHostErrorTexts) == static_cast<std::size_t>(HostErrorKind::Refused) + 1,
              "one text per host error variant");
constexpr std::span<const kernel::ErrorText> error_texts(HostErrorKind) { return kHostErrorTexts; }

/// The error of a host operation: a variant and its data. A plain, copyable value.
class HostError {
 public:
  struct File {
    std::string path;
    std::string reason;  ///< the failure's own text; empty where the variant says it all
    friend bool operator==(const File&, const File&) = default;
  };
  struct Pages {
    std::uint64_t pages = 0, cols = 0, rows = 0, limit = 0;
    friend bool operator==(const Pages&, const Pages&) = default;
  };
  /// The work of a shaded print or a line drawing: `done` pixel tests over `pages` pages, or
  /// `done` candidate pairs (pages 0), against `budget`.
  struct Work {
    std::uint64_t done = 0, pages = 0, budget = 0;
    friend bool operator==(const Work&, const Work&) = default;
  };
  using Payload = std::variant<std::monostate, File, Pages, Work, std::uint64_t, kernel::DocumentError, Refusal>;

  /// A variant without data. Passing a variant that carries data here is a caller bug and stops the program.
  HostError(HostErrorKind kind);  // NOLINT: implicit on purpose, `return HostErrorKind::PathRequired;`

  [[nodiscard]] static HostError load_failed(std::string path, std::string reason);
  [[nodiscard]] static HostError save_failed(std::string path, std::string reason);
  [[nodiscard]] static HostError overwrites_open_document(std::string path);
  [[nodiscard]] static HostError unsupported_import_extension(std::string path);
  [[nodiscard]] static HostError too_many_objects(std::uint64_t max_items);
  [[nodiscard]] static HostError too_many_pages(Pages pages);
  [[nodiscard]] static HostError shaded_print_too_complex(std::uint64_t pixel_tests, std::uint64_t pages,
                                                          std::uint64_t budget);
  [[nodiscard]] static HostError line_drawing_too_complex(std::uint64_t pairs, std::uint64_t budget);
  [[nodiscard]] static HostError pdf_write_failed(std::string reason);
  [[nodiscard]] static HostError document(kernel::DocumentError error);
  [[nodiscard]] static HostError refused(Refusal refusal);

  [[nodiscard]] HostErrorKind kind() const { return kind_; }
  [[nodiscard]] const Payload& payload() const { return payload_; }

  friend bool operator==(const HostError&, const HostError&) = default;

 private:
  HostError(HostErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  HostErrorKind kind_;
  Payload payload_;
};

/// Name of the variant, e.g. "LoadFailed".
[[nodiscard]] inline std::string_view error_name(const HostError& e) { return kernel::error_name(e.kind()); }

/// The result of a host's own step.
template <class T>
using HostResult = std::expected<T, HostError>;

/// The one wording of a host error as a refusal: its code, the explanation (the fixed message,
/// with the variant's data where it has any) and the detail object.
[[nodiscard]] Refusal refusal_of(const HostError& error);

/// A host step's result with its error worded as a refusal.
template <class T>
[[nodiscard]] std::expected<T, Refusal> worded(HostResult<T> result) {
  if (!result) return std::unexpected(refusal_of(result.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

}  // namespace zuv::api::host
