// Material commands: colour materials in the palette, painting a face or an object's default
// material, and a material's opacity.
#pragma once

#include <optional>
#include <string_view>

#include "api/handlers.hpp"

namespace zuv::api::commands {

/// Adds zuv.material.create, paint, set_default and set_opacity to the table.
void register_material(HandlerTable& table);

namespace style {

/// The object a public id names; anything else is `unknown_entity`.
[[nodiscard]] std::expected<kernel::ObjectId, CmdError> resolve_object(Ctx& ctx, std::string_view id);
/// The material a public id names; anything else is `unknown_entity`.
[[nodiscard]] std::expected<kernel::MaterialId, CmdError> resolve_material(Ctx& ctx, std::string_view id);
/// None for an absent id, otherwise `resolve_material`.
[[nodiscard]] std::expected<std::optional<kernel::MaterialId>, CmdError> resolve_optional_material(
    Ctx& ctx, const std::optional<std::string>& id);

/// zuv.material.create {name, color} → {"material"}; registry state, no undo entry.
CmdResult material_create(Ctx& ctx, const Json& params);
/// zuv.material.paint {face?, id?, material?} → {}: exactly one target; no material clears.
CmdResult material_paint(Ctx& ctx, const Json& params);
/// zuv.material.set_default {id, material?} → {}.
CmdResult material_set_default(Ctx& ctx, const Json& params);
/// zuv.material.set_opacity {material, alpha} → {}; an unchanged alpha records nothing.
CmdResult material_set_opacity(Ctx& ctx, const Json& params);

}  // namespace style
}  // namespace zuv::api::commands
