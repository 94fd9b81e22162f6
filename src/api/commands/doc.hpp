// Document commands: new, open, save, export, import and the snapshot. Each reads its params,
// asks the host to do the work and shapes the host's answer into a result.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "api/handlers.hpp"

namespace zuv::api::commands {

/// Adds zuv.doc.new, zuv.doc.open, zuv.doc.save, zuv.doc.export, zuv.doc.import and
/// zuv.view.snapshot to the table.
void register_doc(HandlerTable& table);

namespace doc {

/// Standard base64 (RFC 4648: "+" and "/", "=" padding, no line breaks); empty input gives "".
[[nodiscard]] std::string encode_base64(std::span<const std::uint8_t> bytes);

CmdResult new_doc(Ctx& ctx, const Json& params);
CmdResult open_doc(Ctx& ctx, const Json& params);
CmdResult save_doc(Ctx& ctx, const Json& params);
CmdResult export_doc(Ctx& ctx, const Json& params);
CmdResult import_doc(Ctx& ctx, const Json& params);
CmdResult snapshot(Ctx& ctx, const Json& params);

}  // namespace doc
}  // namespace zuv::api::commands
