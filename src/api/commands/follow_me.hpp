// Follow-me command: a sketch region or a face swept along a face loop or a sketch curve.
#pragma once

#include "api/handlers.hpp"

namespace zuv::api::commands {

namespace follow_me {
/// zuv.solid.follow_me {profile: region id | {"face": locator}, path: {"face": locator} |
/// {"curve": curve id}} → {"object_id"}. The path is read and resolved before the profile.
CmdResult follow_me(Ctx& ctx, const Json& params);
}  // namespace follow_me

void register_follow_me(HandlerTable& table);

}  // namespace zuv::api::commands
