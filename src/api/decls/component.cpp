// Declarations of the component commands: making a definition from a selection, placing,
// making unique and exploding instances.
#include "api/decls/families.hpp"

namespace zuv::api::decls {

// Appends the component commands to the declaration table. No entry names a command_class, so each
// takes the model_mutating default of `Command`. The params are closed, so a misspelt member
// breaks the schema, while the results are open objects that may carry more than the members
// listed.
void declare_component(Table& table) {
  // "members" is built with `strings`, which sets no "minItems", so [] fits the schema;
  // "empty_component" is listed as a refusal instead.
  table.add({
      .name = "zuv.component.create",
      .summary = "Fold a selection into a definition plus one instance.",
      .refusals = {"unknown_entity", "empty_component", "duplicate_member", "nested_component_unsupported",
                   "unknown_object", "unknown_group", "unknown_instance"},
      .params = closed({{"members", strings()}}, {"members"}),
      .result = object({{"component", str()}, {"instance", str()}}, {"component", "instance"}),
  });
  // "pose" is not required, so {"component": "..."} alone fits the schema.
  table.add({
      .name = "zuv.component.place",
      .summary = "Place an instance of a definition at a pose.",
      .refusals = {"unknown_entity", "unknown_component", "singular", "coordinates_out_of_reach"},
      .params = closed({{"component", str()}, {"pose", any()}}, {"component"}),
      .result = id_result("instance"),
  });
  table.add({
      .name = "zuv.component.make_unique",
      .summary = "Deep-copy an instance's definition into a private one.",
      .refusals = {"unknown_entity", "unknown_instance", "unknown_component", "too_many_entries"},
      .params = closed({{"instance", str()}}, {"instance"}),
      .result = id_result("component"),
  });
  table.add({
      .name = "zuv.component.explode",
      .summary = "Bake an instance into world geometry.",
      .refusals = {"unknown_entity", "unknown_instance", "cannot_explode_reflected", "too_many_entries",
                   "coordinates_out_of_reach", "unsaveable_result"},
      .params = closed({{"instance", str()}}, {"instance"}),
      .result = object({{"objects", strings()}}, {"objects"}),
  });
}

}  // namespace zuv::api::decls
