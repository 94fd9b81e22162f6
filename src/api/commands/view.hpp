// View commands for a host with a viewport: move the camera, frame the model, set the units.
#pragma once

#include "api/handlers.hpp"

namespace zuv::api::commands {

/// Adds zuv.view.camera, zuv.view.zoom_extents and zuv.view.units to the table.
void register_view(HandlerTable& table);

namespace view {

CmdResult camera(Ctx& ctx, const Json& params);
CmdResult zoom_extents(Ctx& ctx, const Json& params);
CmdResult units(Ctx& ctx, const Json& params);

}  // namespace view
}  // namespace zuv::api::commands
