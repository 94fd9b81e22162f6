// Drawing commands served by the host: the hidden-line drawing and the PDF print.
#pragma once

#include <string>

#include "api/handlers.hpp"

namespace zuv::api::commands {

/// Adds zuv.view.line_drawing and zuv.print.pdf to the table.
void register_print(HandlerTable& table);

namespace print {

/// zuv.view.line_drawing: SVG text (inline or written to `path`) or view-plane segments.
CmdResult line_drawing(Ctx& ctx, const Json& params);

/// zuv.print.pdf: checks the print settings, has the host compose the PDF, and returns it in
/// base64 or has the host write it to `path`. Never changes the document.
CmdResult print_pdf(Ctx& ctx, const Json& params);

/// The scale as a ratio: "{}:1" for scale ≥ 1, else "1:{}" of 1/scale; the number whole when
/// within 1e-6 of an integer, else with two decimals (0.02 → "1:50", 0.3 → "1:3.33", 2 → "2:1").
[[nodiscard]] std::string ratio_label(double scale);

}  // namespace print
}  // namespace zuv::api::commands
