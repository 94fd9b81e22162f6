// Boolean and slice commands: two node selections combined into new solids, one solid cut in two.
#pragma once

#include <cstdint>

#include "api/handlers.hpp"

namespace zuv::api::commands {

namespace boolean {
/// zuv.solid.union / subtract / intersect {a, b} → {"result"}: the new object, or the new group
/// when the result falls apart into several solids. `op` is 0 union, 1 subtract, 2 intersect.
CmdResult boolean_op(Ctx& ctx, const Json& params, std::uint8_t op);
/// zuv.solid.slice {object, plane: {origin, normal}} → {"negative", "positive"}.
CmdResult slice(Ctx& ctx, const Json& params);
}  // namespace boolean

void register_boolean(HandlerTable& table);

}  // namespace zuv::api::commands
