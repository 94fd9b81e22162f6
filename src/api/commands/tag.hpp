// Tag commands: registering a path, showing or hiding it, putting it on or taking it off a node,
// and deleting or renaming it with every path under it.
#pragma once

#include <string>
#include <vector>

#include "api/handlers.hpp"

namespace zuv::api::commands {

/// Adds zuv.tag.create, assign, set_visible, delete and rename to the table.
void register_tag(HandlerTable& table);

namespace style {

/// A tag path has at least one segment and no empty segment (blank ones pass); otherwise the
/// params error "tag path must be a non-empty list of non-empty segments".
[[nodiscard]] std::expected<void, CmdError> validate_tag_path(const std::vector<std::string>& path);

/// zuv.tag.create {path, hidden?} → {"tag"}; registry state, no undo entry.
CmdResult tag_create(Ctx& ctx, const Json& params);
/// zuv.tag.assign {id, path, remove?} → {}; does not register the path.
CmdResult tag_assign(Ctx& ctx, const Json& params);
/// zuv.tag.set_visible {path, visible} → {}; registers an unknown path; no undo entry.
CmdResult tag_set_visible(Ctx& ctx, const Json& params);
/// zuv.tag.delete {path} → {}: the registered paths at or under it, and the same paths on nodes.
CmdResult tag_delete(Ctx& ctx, const Json& params);
/// zuv.tag.rename {path, new_path} → {}: the path and everything under it, identities kept.
CmdResult tag_rename(Ctx& ctx, const Json& params);

}  // namespace style
}  // namespace zuv::api::commands
