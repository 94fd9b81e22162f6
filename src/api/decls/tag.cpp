// Declarations of the tag commands: registering, assigning, showing, deleting and renaming tag
// paths.
#include "api/decls/families.hpp"

namespace zuv::api::decls {

void declare_tag(Table& table) {
  // A path is an array of names, one for each level, and not a joined string. Only the path is
  // required. The returned id is extra, since the other tag commands take the path.
  table.add({
      .name = "zuv.tag.create",
      .summary = "Register a tag path. Registry-state: records no undo entry (§6.4).",
      .refusals = {},
      .params = closed({{"path", nonempty_strings()}, {"hidden", boolean()}}, {"path"}),
      .result = id_result("tag"),
  });
  // The id names the node and the path names the tag. No unknown_tag refusal is declared, unlike
  // for delete and rename.
  table.add({
      .name = "zuv.tag.assign",
      .summary = "Assign a tag to nodes.",
      .refusals = {"unknown_entity", "unknown_object", "unknown_group", "unknown_instance"},
      .params = closed({{"id", str()}, {"path", nonempty_strings()}, {"remove", boolean()}}, {"id", "path"}),
      .result = closed({}),
  });
  // The visible flag is required and gives the state wanted, so repeating a call does not flip the
  // tag back.
  table.add({
      .name = "zuv.tag.set_visible",
      .summary = "Toggle a tag's visibility. Registry-state: records no undo entry (§6.4).",
      .refusals = {},
      .params = closed({{"path", nonempty_strings()}, {"visible", boolean()}}, {"path", "visible"}),
      .result = closed({}),
  });
  table.add({
      .name = "zuv.tag.delete",
      .summary = "Delete a tag path, unassigning it everywhere.",
      .refusals = {"unknown_tag"},
      .params = closed({{"path", nonempty_strings()}}, {"path"}),
      .result = closed({}),
  });
  // Both paths are given in full. Renaming ["Walls"] to ["Shell"] also turns ["Walls", "Inner"]
  // into ["Shell", "Inner"].
  table.add({
      .name = "zuv.tag.rename",
      .summary = "Rename a tag path (and every tag nested under it), keeping its identity.",
      .refusals = {"unknown_tag", "duplicate_tag", "invalid_tag_path"},
      .params = closed({{"path", nonempty_strings()}, {"new_path", nonempty_strings()}}, {"path", "new_path"}),
      .result = closed({}),
  });
}

}  // namespace zuv::api::decls
