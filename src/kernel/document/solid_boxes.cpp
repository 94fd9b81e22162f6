// Boxes of the document's solids, measured once per solid value.
#include "kernel/document/solid_boxes.hpp"

#include <cmath>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

// Solids are measured by one pass over their vertices, and the result is cached by object slot, so
// a document lookup rescans only when the slot's solid pointer has changed.
std::optional<Aabb3> measure_solid_box(const Object& solid) {
  std::optional<Aabb3> box;
  for (const auto& [vid, v] : solid.vertices) {
    (void)vid;
    const Point3& p = v.pos;
    if (!box) {
      box = Aabb3::of_point(p);
      continue;
    }
    // With fmin and fmax a NaN from the first vertex gives way to the next number; a plain
    // comparison could keep it.
    box->lo = {std::fmin(box->lo.x, p.x), std::fmin(box->lo.y, p.y), std::fmin(box->lo.z, p.z)};
    box->hi = {std::fmax(box->hi.x, p.x), std::fmax(box->hi.y, p.y), std::fmax(box->hi.z, p.z)};
  }
  return box;
}

std::optional<Aabb3> SolidBoxes::box(ObjectId id, const std::shared_ptr<const Object>& solid) {
  if (!solid) return std::nullopt;
  if (id.index >= by_slot_.size()) by_slot_.resize(std::size_t{id.index} + 1);
  // Compares pointers, not geometry; the held share keeps the old address from being reused by a
  // new solid.
  if (by_slot_[id.index].solid != solid) by_slot_.set(id.index, Entry{solid, measure_solid_box(*solid)});
  return by_slot_[id.index].box;
}

std::optional<Aabb3> Document::object_box(ObjectId id) const {
  const auto* r = objects.get(id);
  if (!r) return std::nullopt;
  return solid_boxes_.box(id, r->object);
}

}  // namespace zuv::kernel
