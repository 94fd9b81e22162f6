// Drawing commands: lines, rectangles, circles, arcs and regular polygons on a new plane or an
// existing sketch, each one undoable sketch gesture.
#pragma once

#include "api/handlers.hpp"

namespace zuv::api::commands {

namespace sketch {
CmdResult draw_line(Ctx& ctx, const Json& params);
/// draw_line's text form: the same edit, and the same result written as text once it commits.
std::expected<void, CmdError> draw_line_text(Ctx& ctx, const Json& params, TextOut& out);
CmdResult draw_rect(Ctx& ctx, const Json& params);
CmdResult draw_circle(Ctx& ctx, const Json& params);
CmdResult draw_arc(Ctx& ctx, const Json& params);
CmdResult draw_polygon(Ctx& ctx, const Json& params);
}  // namespace sketch

/// zuv.sketch.draw_line, draw_rect, draw_circle, draw_arc, draw_polygon, offset.
void register_sketch(HandlerTable& table);

}  // namespace zuv::api::commands
