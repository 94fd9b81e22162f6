// History commands: the depth of the undo and redo stacks, undo (optionally guarded by the
// label expected on top) and redo.
#pragma once

#include <optional>
#include <string>

#include "api/handlers.hpp"

namespace zuv::kernel {
class Document;
}

namespace zuv::api::commands {

/// Adds zuv.history.status, zuv.history.undo and zuv.history.redo to the table.
void register_history(HandlerTable& table);

namespace history {

/// Reads params as a record without fields: any key is "unknown field `{}`, there are no fields".
[[nodiscard]] std::expected<void, CmdError> empty_params(const Ctx& ctx, const Json& params);

/// The label of the newest undo entry when it is a transaction's compound entry; none otherwise.
[[nodiscard]] std::optional<std::string> top_label(const kernel::Document& doc);

CmdResult status(Ctx& ctx, const Json& params);
CmdResult undo(Ctx& ctx, const Json& params);
CmdResult redo(Ctx& ctx, const Json& params);

}  // namespace history
}  // namespace zuv::api::commands
