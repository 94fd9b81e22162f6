// PDF prints of the headless host: the visible model framed in the print view, laid out on
// sheets (one fitted picture, or tiles at an exact scale), drawn as line art from one hidden-line
// drawing or as one shaded raster per tile, with crop marks, trim lines, neighbour arrows and a
// title block, and written by the PDF writer.
#pragma once

#include <string>

#include "api/host.hpp"
#include "api/host_error.hpp"
#include "kernel/document/document.hpp"

namespace zuv::zuv_cli::print {

/// The PDF of the document under `params`, titled `params.title` or else `title`. Errors: the
/// scene's and the view's, NothingToPrint, the hidden-line solver's, TooManyPages (more than 1,000),
/// ShadedPrintTooComplex, TooManyObjects (shaded, more items than the id buffer indexes),
/// PdfWriteFailed (the writer's error). Reads the document only; writes nothing. A shaded tile
/// of a single colour (blank included) gets a one-sample image stretched over it; tiles are drawn side by side and
/// each is compressed as soon as it is drawn, so memory holds the raw pictures of one round of tiles at most (512 MB,
/// or one picture when it is larger).
[[nodiscard]] api::host::HostResult<api::host::PrintPdfResult> print_pdf(const kernel::Document& doc,
                                                                         const api::host::PrintPdfParams& params,
                                                                         const std::string& title);

}  // namespace zuv::zuv_cli::print
