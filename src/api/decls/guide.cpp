// Declarations of the guide commands: infinite construction lines, construction points, angular
// guides, and clearing every guide at once.
#include "api/decls/families.hpp"

namespace zuv::api::decls {
namespace {

/// What placing a guide refuses: a degenerate guide or a point that does not resolve.
Names guide_refusals() {
  return {"degenerate_guide", "unknown_entity", "locator_missed", "ambiguous_locator", "no_such_point"};
}

}  // namespace

void declare_guide(Table& table) {
  table.add({
      .name = "zuv.guide.line",
      .summary = "Add an infinite construction guide line.",
      .refusals = guide_refusals(),
      .params = closed({{"origin", any()}, {"direction", any()}}, {"origin", "direction"}),
      .result = id_result("guide"),
  });
  table.add({
      .name = "zuv.guide.point",
      .summary = "Add a construction guide point.",
      .refusals = guide_refusals(),
      .params = closed({{"position", any()}}, {"position"}),
      .result = id_result("guide"),
  });
  table.add({
      .name = "zuv.guide.angular",
      .summary = "Add an angular construction guide.",
      .refusals = guide_refusals(),
      .params = closed(
          {
              {"origin", any()},
              {"plane_normal", vec3()},
              {"base_dir", vec3()},
              {"angle", number("radians, right-handed about plane_normal")},
          },
          {"origin", "plane_normal", "base_dir", "angle"}),
      .result = id_result("guide"),
  });
  table.add({
      .name = "zuv.guide.clear",
      .summary = "Delete all guides.",
      .refusals = {},
      .params = closed({}),
      .result = closed({}),
  });
}

}  // namespace zuv::api::decls
