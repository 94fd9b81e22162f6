// Attribute commands: clients' own data on the document and its entities, grouped by
// namespace and key. The "zuv" namespaces are readable but reserved for the system.
#pragma once

#include <string_view>

#include "api/handlers.hpp"
#include "kernel/model/doc_refs.hpp"

namespace zuv::api::commands {

/// Adds zuv.attr.get, zuv.attr.set and zuv.attr.delete to the table.
void register_attrs(HandlerTable& table);

namespace attrs {

/// "document" (exactly) is the document itself; any other text is resolved as a public id;
/// a text that does not resolve is the unknown_entity refusal. Liveness is not tested here.
[[nodiscard]] std::expected<kernel::AttrTarget, CmdError> resolve_target(Ctx& ctx, std::string_view target);

/// Refuses "zuv" and every namespace beginning "zuv." with reserved_attr_namespace, detail {"ns"}.
[[nodiscard]] std::expected<void, CmdError> reject_reserved_namespace(std::string_view ns);

CmdResult get(Ctx& ctx, const Json& params);
CmdResult set(Ctx& ctx, const Json& params);
CmdResult remove(Ctx& ctx, const Json& params);  ///< zuv.attr.delete

}  // namespace attrs
}  // namespace zuv::api::commands
