// Component commands: making a definition from a selection, placing, making unique and exploding
// instances.
#pragma once

#include "api/handlers.hpp"
#include "kernel/geom/transform.hpp"

namespace zuv::api::commands {

namespace component {
/// zuv.component.create {members} → {"component", "instance"}: sibling nodes become a new
/// definition, placed once at the identity where the earliest member stood.
CmdResult create(Ctx& ctx, const Json& params);
/// zuv.component.place {component, pose?} → {"instance"}: a new world instance; the pose is absent
/// or null (identity), 12 row-major affine numbers, or {"translation": [x, y, z]}.
CmdResult place(Ctx& ctx, const Json& params);
/// zuv.component.make_unique {instance} → {"component"}: the instance gets a private copy.
CmdResult make_unique(Ctx& ctx, const Json& params);
/// zuv.component.explode {instance} → {"objects"}: the instance becomes world copies of its
/// definition's contents; the ids of every object made, in creation order.
CmdResult explode(Ctx& ctx, const Json& params);

/// The pose of a placement from its params value.
[[nodiscard]] std::expected<kernel::Transform, CmdError> parse_pose(const Json& pose);
}  // namespace component

void register_component(HandlerTable& table);

}  // namespace zuv::api::commands
