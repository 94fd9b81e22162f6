// The command families' declarations: each family adds its commands to the declaration table;
// `commands()` in commands.cpp is the one place that calls them all.
#pragma once

#include "api/decls/fragments.hpp"

namespace zuv::api::decls {

/// zuv.meta.hello, capabilities, documents.
void declare_meta(Table& table);
/// zuv.doc.attach, transact, new, open, save, export, import.
void declare_doc(Table& table);
/// zuv.query.scene, entity, faces, raycast, measure, resolve, context.
void declare_query(Table& table);
/// zuv.sketch.draw_line, draw_rect, draw_circle, draw_arc, draw_polygon, offset.
void declare_sketch(Table& table);
/// zuv.solid.extrude, push_pull, union, subtract, intersect, slice, follow_me.
void declare_solid(Table& table);
/// zuv.entity.rename, delete, move, rotate, scale.
void declare_entity(Table& table);
/// zuv.context.enter, exit; zuv.group.create, explode.
void declare_structure(Table& table);
/// zuv.component.create, place, make_unique, explode.
void declare_component(Table& table);
/// zuv.material.create, paint, set_default, set_opacity.
void declare_material(Table& table);
/// zuv.tag.create, assign, set_visible, delete, rename.
void declare_tag(Table& table);
/// zuv.guide.line, point, angular, clear.
void declare_guide(Table& table);
/// zuv.scenes.list, add, update, rename, describe, remove, reorder, apply.
void declare_scenes(Table& table);
/// zuv.attr.get, set, delete.
void declare_attrs(Table& table);
/// zuv.history.undo, redo, status.
void declare_history(Table& table);
/// zuv.view.snapshot, camera, zoom_extents, units, line_drawing.
void declare_view(Table& table);
/// zuv.print.pdf.
void declare_print(Table& table);

}  // namespace zuv::api::decls
