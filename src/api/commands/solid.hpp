// Solid commands: extruding a sketch region into a new solid, naming its faces with face tokens,
// and pushing or pulling a face of a solid.
#pragma once

#include "api/handlers.hpp"

namespace zuv::api::commands {

namespace solid {
/// zuv.solid.extrude {region, distance} → {"object_id"}; mints "top", "base", "side.{n}" in a
/// labelled transaction step.
CmdResult extrude(Ctx& ctx, const Json& params);
/// zuv.solid.push_pull {face, distance} → {"object_id"} when the face moved in its object, or
/// {"object_ids"} (the pieces, in order) when the push went through the solid and replaced it.
CmdResult push_pull(Ctx& ctx, const Json& params);
}  // namespace solid

void register_solid(HandlerTable& table);

}  // namespace zuv::api::commands
