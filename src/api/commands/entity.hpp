// Entity commands: renaming, deleting, moving, rotating and scaling what public ids name, and the
// node resolver the commands that take scene nodes share.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/handlers.hpp"
#include "api/params.hpp"
#include "kernel/model/doc_refs.hpp"

namespace zuv::api::commands {

namespace entity {
/// The scene node a public id names: an object, group or instance id. Anything else (an unknown
/// id, a sketch, definition, guide, material, tag or sketch part) is `unknown_entity` for the id.
/// Liveness is left to the document operation that takes the node.
std::expected<kernel::NodeId, CmdError> resolve_node(Ctx& ctx, std::string_view id);
/// The scene nodes of the params' `members` list, in its order (the commands that take a list of
/// sibling nodes: group, make component); the first id that names no node is refused.
std::expected<std::vector<kernel::NodeId>, CmdError> read_members(Ctx& ctx, const Json& params);

/// zuv.entity.rename {id, name?} → {}: sets or clears the name of an object, group, instance or
/// component definition; an unchanged name records nothing.
CmdResult rename(Ctx& ctx, const Json& params);
/// zuv.entity.delete {id} → {}: a node with its subtree, a sketch, or one sketch edge.
CmdResult remove(Ctx& ctx, const Json& params);
/// zuv.entity.move {ids, translation? | from?+to?, copy?} → {} or {ids}: moves the nodes or the one
/// sketch, or places copies of the nodes (copy k displaced k times).
CmdResult move_(Ctx& ctx, const Json& params);
/// zuv.entity.rotate {ids, pivot, axis, angle, copy?} → {} or {ids}: rotates about the line through
/// the pivot, or places copies (copy k rotated k times the angle).
CmdResult rotate(Ctx& ctx, const Json& params);
/// zuv.entity.scale {ids, anchor, factors} → {}: scales about the anchor by finite positive factors.
CmdResult scale(Ctx& ctx, const Json& params);
}  // namespace entity

void register_entity(HandlerTable& table);

}  // namespace zuv::api::commands
