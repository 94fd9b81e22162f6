// Declarations of the entity commands: rename, delete, and moving, rotating and scaling a
// selection.
#include "api/decls/families.hpp"

namespace zuv::api::decls {
namespace {

/// What a move or a rotation refuses: both copy and array the same way.
Names transform_refusals() {
  // A name added here reaches both move and rotate, because both entries call this function. Scale
  // keeps its own shorter list, without the copy and array refusals, as its params have no "copy".
  return {"unknown_entity",          "mixed_selection_unsupported",
          "sketch_copy_unsupported", "array_count_too_large",
          "empty_selection",         "duplicate_member",
          "unknown_object",          "unknown_group",
          "unknown_instance",        "unknown_sketch",
          "too_many_entries",        "coordinates_out_of_reach",
          "unsaveable_result"};
}

/// The copy/array form of a move or rotation.
Json transform_copy() { return closed({{"count", integer_in(1, 1000)}}); }

/// A move's or rotation's result: the ids of the copies made.
Json transform_result() { return object({{"ids", strings()}}); }

}  // namespace

// Appends the entity commands, all with the default model_mutating class and closed params. Move
// and rotate take their refusals, "copy" form and result from the helpers above, so a change to a
// helper alters both entries alike.
void declare_entity(Table& table) {
  // "name" may be left out or null: {"id": "..."} and {"id": "...", "name": null} both fit the
  // schema.
  table.add({
      .name = "zuv.entity.rename",
      .summary = "Rename an entity.",
      .refusals = {"unknown_entity", "rename_unsupported", "unknown_object", "unknown_group", "unknown_instance",
                   "unknown_component"},
      .params = closed({{"id", str()}, {"name", str_or_null()}}, {"id"}),
      .result = closed({}),
  });
  table.add({
      .name = "zuv.entity.delete",
      .summary = "Delete an entity.",
      .refusals = {"unknown_entity", "delete_unsupported", "unknown_object", "unknown_group", "unknown_instance",
                   "unknown_sketch", "unknown_guide", "unknown_edge"},
      .params = closed({{"id", str("any public id; a sketch edge id (\"edg_…\") erases just that one edge — the "
                                   "eraser's own kernel path (Sketch::remove_edge) — as one undo entry, rather than "
                                   "the whole sketch")}},
                       {"id"}),
      .result = closed({}),
  });
  // Only "ids" is required, and it must hold at least one id. The choice between "translation" and
  // a "from"/"to" pair is told in the summary alone: the schema accepts either, both or neither.
  // "copy" may be {} as well, since its "count" is optional; when given, it runs from 1 to 1000.
  table.add({
      .name = "zuv.entity.move",
      .summary = "Translate (with copy/array forms) by vector or from→to points.",
      .refusals = transform_refusals(),
      .params = closed(
          {
              {"ids", nonempty_strings()},
              {"translation", vec3()},
              {"from", any()},
              {"to", any()},
              {"copy", transform_copy()},
          },
          {"ids"}),
      .result = transform_result(),
  });
  // Unlike move, the geometry has a single form, so "pivot", "axis" and "angle" are all required
  // and only "copy" may be left out. "angle" carries no bounds.
  table.add({
      .name = "zuv.entity.rotate",
      .summary = "Rotate about a pivot and axis by an angle.",
      .refusals = transform_refusals(),
      .params = closed(
          {
              {"ids", nonempty_strings()},
              {"pivot", any()},
              {"axis", vec3()},
              {"angle", number()},
              {"copy", transform_copy()},
          },
          {"ids", "pivot", "axis", "angle"}),
      .result = transform_result(),
  });
  // "factors" must be exactly three numbers, so a uniform scale by 2 is written [2, 2, 2]. The
  // result is an empty closed object because there are no copies to report.
  table.add({
      .name = "zuv.entity.scale",
      .summary = "Scale about an anchor with per-axis factors.",
      .refusals = {"unknown_entity", "mixed_selection_unsupported", "empty_selection", "unknown_object",
                   "unknown_group", "unknown_instance", "unknown_sketch", "coordinates_out_of_reach",
                   "unsaveable_result"},
      .params =
          closed({{"ids", nonempty_strings()}, {"anchor", any()}, {"factors", vec3()}}, {"ids", "anchor", "factors"}),
      .result = closed({}),
  });
}

}  // namespace zuv::api::decls
