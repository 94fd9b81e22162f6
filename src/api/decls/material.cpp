// Declarations of the material commands: colour materials in the palette, painting a face or an
// object's default material, and a material's opacity.
#include "api/decls/families.hpp"

namespace zuv::api::decls {

// Appends the palette and painting commands, each with the default model_mutating class. Where a
// material can be cleared, "material" is required yet may be null, so clearing is an explicit
// request and not the effect of a forgotten key.
void declare_material(Table& table) {
  // Three or four components fit, each an integer from 0 to 255: [255, 0, 0] and [255, 0, 0, 128]
  // pass, [255, 0] and [256, 0, 0] do not.
  table.add({
      .name = "zuv.material.create",
      .summary = "Add a color or texture material to the palette. Registry-state: records no undo entry (§6.4).",
      .refusals = {},
      .params = closed({{"name", str()}, {"color", array_of(integer_in(0, 255), 3, 4)}}, {"name", "color"}),
      .result = id_result("material"),
  });
  // The schema requires neither "face" nor "id".
  table.add({
      .name = "zuv.material.paint",
      .summary = "Paint a face or entity.",
      .refusals = {"unknown_entity", "unknown_object", "unknown_face", "unknown_material", "locator_missed",
                   "ambiguous_locator"},
      .params = closed({{"face", any()}, {"id", str()}, {"material", str_or_null()}}, {"material"}),
      .result = closed({}),
  });
  table.add({
      .name = "zuv.material.set_default",
      .summary = "Set an object's default material.",
      .refusals = {"unknown_entity", "unknown_object", "unknown_material"},
      .params = closed({{"id", str()}, {"material", str_or_null()}}, {"id", "material"}),
      .result = closed({}),
  });
  table.add({
      .name = "zuv.material.set_opacity",
      .summary = "Set a material's opacity.",
      .refusals = {"unknown_entity", "unknown_material"},
      .params = closed({{"material", str()}, {"alpha", integer_in(0, 255)}}, {"material", "alpha"}),
      .result = closed({}),
  });
}

}  // namespace zuv::api::decls
