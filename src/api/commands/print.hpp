// Drawing commands served by the host: the hidden-line drawing (and, later, the PDF print).
#pragma once

#include "api/handlers.hpp"

namespace zuv::api::commands {

/// Adds zuv.view.line_drawing to the table.
void register_print(HandlerTable& table);

namespace print {

/// zuv.view.line_drawing: SVG text (inline or written to `path`) or view-plane segments.
CmdResult line_drawing(Ctx& ctx, const Json& params);

}  // namespace print
}  // namespace zuv::api::commands
