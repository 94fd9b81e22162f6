// Structure commands: grouping and exploding groups, and opening and closing editing contexts.
#pragma once

#include "api/handlers.hpp"

namespace zuv::api::commands {

namespace structure {
/// zuv.group.create {members} → {"group"}: the members, siblings under one parent, go into a new
/// group standing where the earliest of them stood.
CmdResult group_create(Ctx& ctx, const Json& params);
/// zuv.group.explode {id} → {}: the group's members take its place under its parent.
CmdResult group_explode(Ctx& ctx, const Json& params);
/// zuv.context.enter {id} → {}: opens a group editing session on a top-level group.
CmdResult context_enter(Ctx& ctx, const Json& params);
/// zuv.context.exit {} → {}: closes the innermost editing session.
CmdResult context_exit(Ctx& ctx, const Json& params);
}  // namespace structure

void register_structure(HandlerTable& table);

}  // namespace zuv::api::commands
