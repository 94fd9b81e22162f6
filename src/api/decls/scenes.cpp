// Declarations of the Scene commands: listing, adding, re-capturing, renaming, describing,
// removing, reordering and applying Scenes.
#include "api/decls/families.hpp"

namespace zuv::api::decls {
namespace {

/// The five capturable properties, each a flag.
Props scene_property_flags() {
  // These five names are repeated in the required list in scene_list_result, so a property added
  // here has to be added there too for the listing to promise its flag.
  return {
      {"camera", boolean()},  {"hidden_nodes", boolean()}, {"hidden_tags", boolean()},
      {"section", boolean()}, {"display", boolean()},
  };
}

/// Which properties an add or update (re-)captures.
Json captured_properties_param() {
  // Passing no required list leaves each flag optional, which is what lets a caller send only the
  // ones it wants off. Sending {"display": false} therefore still asks for the other four.
  return described(closed(scene_property_flags()),
                   "which of the five capturable properties to (re-)capture; each defaults to true");
}

/// The explicit camera an add or update may capture.
Json scene_camera_param() {
  return camera(
      "an explicit camera to capture — no named-view shorthand, a Scene captures a concrete eye/target, not a fitted "
      "view; when omitted and the camera property is captured, falls back to the document's own saved working "
      "camera");
}

// All three toggles are required together, both when a caller sends them and when a Scene reports
// them, so a display object carries a full set and never a partial change.
Json display_toggles() {
  return described(
      closed({{"grid", boolean()}, {"axes", boolean()}, {"guides", boolean()}}, {"grid", "axes", "guides"}),
      "opaque editor display toggles: stored and returned, never interpreted by the kernel");
}

/// A captured camera as a Scene reports it: every member present.
Json captured_camera() {
  // Input cameras go through the shared camera() helper, while this output shape requires all five
  // members, so a client can reuse a reported camera without filling in defaults.
  return object(
      {
          {"eye", vec3()},
          {"target", vec3()},
          {"up", vec3()},
          {"projection", enum_of({"perspective", "parallel"})},
          {"fov_deg", number()},
      },
      {"eye", "target", "up", "projection", "fov_deg"});
}

/// A captured section: null, or the plane and whether it is active.
Json captured_section() {
  // With the key's own absence this gives three states: no key means the section property was not
  // captured, null means it was captured with no plane placed, and an object gives the plane.
  // Folding null into absence would lose the difference between the first two.
  return described(
      one_of({
          Json{{"type", "null"}},
          object({{"origin", vec3()}, {"normal", vec3()}, {"active", boolean()}}, {"origin", "normal", "active"}),
      }),
      "null means captured-but-no-plane-placed");
}

Json scene_list_result() {
  // The required list stops at props because camera, section and display depend on what the Scene
  // captured. A client reads the flags in props, all five of which are required, to learn why one
  // of those keys is missing.
  auto scene = described(
      object(
          {
              {"id", str()},
              {"sid", integer()},
              {"name", str()},
              {"description", str()},
              {"props",
               object(scene_property_flags(), {"camera", "hidden_nodes", "hidden_tags", "section", "display"})},
              {"camera", captured_camera()},
              {"section", captured_section()},
              {"display", display_toggles()},
          },
          {"id", "sid", "name", "description", "props"}),
      "camera/display are present only when that property is captured AND has something to report; section is "
      "present (possibly null) whenever the section property is captured");
  return object({{"scenes", array_of(std::move(scene))}}, {"scenes"});
}

}  // namespace

void declare_scenes(Table& table) {
  // Designated initializers must follow the declaration order of the struct's members, so
  // command_class has to stay between name and summary. The other Scene commands leave it out and
  // take the struct's default.
  table.add({
      .name = "zuv.scenes.list",
      .command_class = CommandClass::read_only,
      .summary = "Every Scene, in tab order.",
      .refusals = {},
      .params = closed({}),
      .result = scene_list_result(),
  });
  // No parameter is required: an empty call appends a Scene with an automatic name and all five
  // properties captured. The result returns the name because the caller may not have chosen it.
  // The unknown_scene refusal is there for the after parameter, the only one that refers to an
  // existing Scene.
  table.add({
      .name = "zuv.scenes.add",
      .summary = "Add a Scene capturing the document's current view state. Records no undo entry (§6.4).",
      .refusals = {"duplicate_scene_name", "empty_scene_name", "unknown_scene"},
      .params = closed({
          {"name", str("must be non-empty and unused; auto-named \"Scene N\" when omitted")},
          {"description", str()},
          {"camera", scene_camera_param()},
          {"display", display_toggles()},
          {"properties", captured_properties_param()},
          {"after", str("insert after this Scene's id; appended at the end when omitted")},
      }),
      .result = object({{"id", str()}, {"sid", integer()}, {"name", str()}}, {"id", "sid", "name"}),
  });
  // Two defaults apply here at different levels. If properties is omitted, a Scene that captures
  // only its camera has only the camera re-captured. If properties is given, each flag missing
  // from it counts as true, so {"display": false} selects the other four, whatever the Scene
  // captured before.
  table.add({
      .name = "zuv.scenes.update",
      .summary = "Re-capture a Scene's properties from the document's current state. Records no undo entry (§6.4).",
      .refusals = {"unknown_scene"},
      .params = described(closed(
                              {
                                  {"id", str()},
                                  {"properties", captured_properties_param()},
                                  {"camera", scene_camera_param()},
                                  {"display", display_toggles()},
                              },
                              {"id"}),
                          "properties defaults to the Scene's currently captured set (re-capture, never widen) when "
                          "omitted"),
      .result = closed({}),
  });
  // The name follows the same rules as in zuv.scenes.add, but it is required here, so there is no
  // automatic naming to fall back on.
  table.add({
      .name = "zuv.scenes.rename",
      .summary = "Rename a Scene. Records no undo entry (§6.4).",
      .refusals = {"unknown_scene", "duplicate_scene_name", "empty_scene_name"},
      .params = closed({{"id", str()}, {"name", str()}}, {"id", "name"}),
      .result = closed({}),
  });
  // Only the id can be refused. Unlike a name, a description has no declared refusal for being
  // empty or for matching another Scene's.
  table.add({
      .name = "zuv.scenes.describe",
      .summary = "Set a Scene's free-text description. Records no undo entry (§6.4).",
      .refusals = {"unknown_scene"},
      .params = closed({{"id", str()}, {"description", str()}}, {"id", "description"}),
      .result = closed({}),
  });
  table.add({
      .name = "zuv.scenes.remove",
      .summary = "Delete a Scene. Records no undo entry (§6.4).",
      .refusals = {"unknown_scene"},
      .params = closed({{"id", str()}}, {"id"}),
      .result = closed({}),
  });
  // The index counts from 0, and integer_from(0) sets only the lower bound. With three Scenes,
  // index 9 puts the Scene last, at position 2, so a caller can move one to the end without
  // knowing the count.
  table.add({
      .name = "zuv.scenes.reorder",
      .summary = "Move a Scene to a new position in tab order. Records no undo entry (§6.4).",
      .refusals = {"unknown_scene"},
      .params = closed({{"id", str()},
                        {"index", described(integer_from(0),
                                            "tab-order position; clamped to the end for an "
                                            "out-of-range index, never refused")}},
                       {"id", "index"}),
      .result = closed({}),
  });
  // No result key is required, since each depends on what was captured. A Scene capturing only its
  // camera returns just camera, while one capturing only hidden_tags returns both id arrays, even
  // if they are empty. Clients must test for the keys and not treat a missing array as an empty
  // one.
  table.add({
      .name = "zuv.scenes.apply",
      .summary = "Apply a Scene: write its captured camera/hidden-set/section state into the document. Records no "
                 "undo entry (§6.4).",
      .refusals = {"unknown_scene"},
      .params = closed({{"id", str()}}, {"id"}),
      .result = described(
          object({
              {"camera", captured_camera()},
              {"section", captured_section()},
              {"hidden_object_ids", strings()},
              {"hidden_instance_ids", strings()},
          }),
          "each key present only when the Scene captured that property; hidden_object_ids/hidden_instance_ids appear "
          "as a pair (possibly empty arrays) whenever hidden_nodes or hidden_tags is captured, and are OMITTED "
          "entirely — not empty-arrayed — when neither is, so a partial-capture Scene can never read as \"show "
          "everything\""),
  });
}

}  // namespace zuv::api::decls
