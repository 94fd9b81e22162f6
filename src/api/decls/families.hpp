// The command families' declarations: each family adds its commands to the declaration table;
// `commands()` in commands.cpp is the one place that calls them all.
#pragma once

#include "api/decls/fragments.hpp"

namespace zuv::api::decls {

/// zuv.sketch.draw_line, draw_rect, draw_circle, draw_arc, draw_polygon, offset.
void declare_sketch(Table& table);
/// zuv.solid.extrude, push_pull, union, subtract, intersect, slice, follow_me.
void declare_solid(Table& table);
/// zuv.scenes.list, add, update, rename, describe, remove, reorder, apply.
void declare_scenes(Table& table);
/// zuv.view.snapshot, camera, zoom_extents, units, line_drawing.
void declare_view(Table& table);
/// zuv.print.pdf.
void declare_print(Table& table);

}  // namespace zuv::api::decls
