// Solid commands: extruding a sketch region into a new solid, naming its faces with face tokens.
#pragma once

#include "api/handlers.hpp"

namespace zuv::api::commands {

namespace solid {
/// zuv.solid.extrude {region, distance} → {"object_id"}; mints "top", "base", "side.{n}" in a
/// labelled transaction step.
CmdResult extrude(Ctx& ctx, const Json& params);
}  // namespace solid

void register_solid(HandlerTable& table);

}  // namespace zuv::api::commands
