// Guide commands: infinite construction lines, construction points, angular guides, and clearing
// every guide at once.
#pragma once

#include "api/handlers.hpp"

namespace zuv::api::commands {

/// Adds zuv.guide.line, point, angular and clear to the table.
void register_guide(HandlerTable& table);

namespace style {

/// zuv.guide.line {origin, direction} → {"guide"}.
CmdResult guide_line(Ctx& ctx, const Json& params);
/// zuv.guide.point {position} → {"guide"}.
CmdResult guide_point(Ctx& ctx, const Json& params);
/// zuv.guide.angular {origin, plane_normal, base_dir, angle} → {"guide"}: a line in the plane
/// through the origin, turned by the angle (radians, right-handed about the normal) from the base
/// direction's projection into that plane.
CmdResult guide_angular(Ctx& ctx, const Json& params);
/// zuv.guide.clear {} → {}; records nothing when no guide is left.
CmdResult guide_clear(Ctx& ctx, const Json& params);

}  // namespace style
}  // namespace zuv::api::commands
