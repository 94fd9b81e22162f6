// Scene commands: saved views of the document (hidden nodes and tags, camera, section plane,
// display toggles) listed, added, re-captured, renamed, described, removed, reordered and
// applied. None records an undo entry.
#pragma once

#include "api/handlers.hpp"
#include "kernel/model/scene.hpp"

namespace zuv::api::commands {

/// Adds the eight zuv.scenes.* handlers to the table.
void register_scenes(HandlerTable& table);

namespace scenes {

/// {"eye", "fov_deg", "projection", "target", "up"}; a non-finite number comes out as null.
[[nodiscard]] Json camera_to_json(const kernel::CameraState& camera);
/// Null for a section captured with no plane, else {"active", "normal", "origin"}; none when
/// the section was not captured.
[[nodiscard]] std::optional<Json> section_to_json(const kernel::SceneSection& section);

/// zuv.scenes.list {} → {"scenes": [...]} in tab order.
CmdResult list(Ctx& ctx, const Json& params);
/// zuv.scenes.add {name?, description?, camera?, display?, properties?, after?} → {"id", "name", "sid"}.
CmdResult add(Ctx& ctx, const Json& params);
/// zuv.scenes.update {id, properties?, camera?, display?} → {}: re-captures, never clears.
CmdResult update(Ctx& ctx, const Json& params);
/// zuv.scenes.rename {id, name} → {}.
CmdResult rename(Ctx& ctx, const Json& params);
/// zuv.scenes.describe {id, description} → {}.
CmdResult describe(Ctx& ctx, const Json& params);
/// zuv.scenes.remove {id} → {}.
CmdResult remove(Ctx& ctx, const Json& params);
/// zuv.scenes.reorder {id, index} → {}: an index past the end moves the scene to the end.
CmdResult reorder(Ctx& ctx, const Json& params);
/// zuv.scenes.apply {id} → {"camera"?, "hidden_instance_ids"?, "hidden_object_ids"?, "section"?}:
/// writes the scene's tag flags, user-hidden nodes and section into the document, then tells the host.
CmdResult apply(Ctx& ctx, const Json& params);

}  // namespace scenes
}  // namespace zuv::api::commands
