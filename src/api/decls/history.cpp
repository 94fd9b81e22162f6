// Declarations of the history commands: undo (optionally guarded by the label expected on top),
// redo, and the depth of both stacks.
#include "api/decls/families.hpp"

namespace zuv::api::decls {

// Appends undo, redo and status, all marked solitary, including status, which only reports. Undo
// and redo answer with an empty closed object, so a client that wants the new depths or the top
// label has to ask status for them.
void declare_history(Table& table) {
  // "expected_label" is optional: {} asks for an undo without the guard.
  table.add({
      .name = "zuv.history.undo",
      .command_class = CommandClass::solitary,
      .summary = "Undo the top history entry (optionally guarded by expected_label).",
      .refusals = {"expected_label_mismatch", "nothing_to_undo", "inverse_failed", "inverse_diverged",
                   "too_many_entries", "coordinates_out_of_reach", "unsaveable_result"},
      .params = closed({{"expected_label", str()}}),
      .result = closed({}),
  });
  table.add({
      .name = "zuv.history.redo",
      .command_class = CommandClass::solitary,
      .summary = "Redo the most recently undone entry.",
      .refusals = {"nothing_to_redo", "inverse_failed", "inverse_diverged", "too_many_entries",
                   "coordinates_out_of_reach", "unsaveable_result"},
      .params = closed({}),
      .result = closed({}),
  });
  // "top" is required but may hold any value, so the key has to be present even when its value is
  // null.
  table.add({
      .name = "zuv.history.status",
      .command_class = CommandClass::solitary,
      .summary = "History depth and the top entry's label and origin.",
      .refusals = {},
      .params = closed({}),
      .result = object({{"undo_depth", integer()}, {"redo_depth", integer()}, {"top", any()}},
                       {"undo_depth", "redo_depth", "top"}),
  });
}

}  // namespace zuv::api::decls
