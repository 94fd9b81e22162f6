// The record of one object: its placement's parent and owning definition, and packing the solid
// of a deleted one.
#include "kernel/model/object_record.hpp"

#include "kernel/base/error.hpp"
#include "kernel/model/packed_solid.hpp"

namespace zuv::kernel {

std::optional<GroupId> ObjectRecord::parent() const {
  return std::visit([](const auto& p) { return p.parent; }, placement);
}

std::optional<ComponentId> ObjectRecord::owner() const {
  if (const auto* d = std::get_if<DefPlacement>(&placement)) return d->def;
  return std::nullopt;
}

void ObjectRecord::retire() {
  deleted = true;
  if (!object) return;
  // The bytes the solid was unpacked from, when it is still that solid: an undo that brought a
  // plate back and the undo before it that takes it away again pack nothing.
  if (packed && packed->packs(object)) {
    object.reset();
    return;
  }
  packed = nullptr;
  if (object->half_edges.size() < kPackedMinHalfEdges) return;
  packed = std::make_shared<const PackedSolid>(PackedSolid::pack(*object));
  object.reset();
}

void ObjectRecord::revive() {
  deleted = false;
  if (object) return;
  ZUV_INVARIANT(packed != nullptr, "an object record holds a solid");
  auto whole = std::make_shared<const Object>(packed->unpack());
  packed = std::make_shared<const PackedSolid>(packed->unpacked_into(whole));
  object = std::move(whole);
}

}  // namespace zuv::kernel
