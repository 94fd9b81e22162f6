// The record of one object: its placement's parent and owning definition.
#include "kernel/model/object_record.hpp"

namespace zuv::kernel {

std::optional<GroupId> ObjectRecord::parent() const {
  return std::visit([](const auto& p) { return p.parent; }, placement);
}

std::optional<ComponentId> ObjectRecord::owner() const {
  if (const auto* d = std::get_if<DefPlacement>(&placement)) return d->def;
  return std::nullopt;
}

}  // namespace zuv::kernel
