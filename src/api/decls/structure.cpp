// Declarations of the structure commands: entering and leaving editing contexts, grouping and
// exploding groups.
#include "api/decls/families.hpp"

namespace zuv::api::decls {

void declare_structure(Table& table) {
  // Each enter needs a matching zuv.context.exit within the same transaction. The id may name a
  // group or an instance, hence the separate unknown_ refusals.
  table.add({
      .name = "zuv.context.enter",
      .summary = "Open a group/component editing frame (transaction-balanced only).",
      .refusals = {"unknown_entity", "explode_session_open", "explode_session_nested_group",
                   "explode_session_pose_unsupported", "explode_session_grouped_instance", "unknown_group",
                   "unknown_instance"},
      .params = closed({{"id", str()}}, {"id"}),
      .result = closed({}),
  });
  // It takes no id because frames close in reverse order: after entering A and then B, the first
  // exit closes B and the second closes A.
  table.add({
      .name = "zuv.context.exit",
      .summary = "Close the innermost frame this envelope opened.",
      .refusals = {"explode_session_not_open", "coordinates_out_of_reach", "unsaveable_result"},
      .params = closed({}),
      .result = closed({}),
  });
  // The members must be distinct and share one parent, and an empty list is refused as
  // empty_group. Breaking the other two rules gives duplicate_member or mixed_parents.
  table.add({
      .name = "zuv.group.create",
      .summary = "Group sibling nodes non-destructively.",
      .refusals = {"unknown_entity", "empty_group", "duplicate_member", "mixed_parents", "unknown_object",
                   "unknown_group", "unknown_instance"},
      .params = closed({{"members", strings()}}, {"members"}),
      .result = id_result("group"),
  });
  // Nothing is returned because the members outlive the group and are only moved to a new parent.
  table.add({
      .name = "zuv.group.explode",
      .summary = "Dissolve a group, re-homing its members.",
      .refusals = {"unknown_entity", "unknown_group"},
      .params = closed({{"id", str()}}, {"id"}),
      .result = closed({}),
  });
}

}  // namespace zuv::api::decls
