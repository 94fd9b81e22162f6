// Boxes of the document's solids, kept between calls, so that a ray or a pick can pass over an
// object by its box without reading the object's vertices every time.
#pragma once

#include <memory>
#include <optional>

#include "kernel/base/cow_slotmap.hpp"
#include "kernel/base/ids.hpp"
#include "kernel/geom/aabb.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

/// The box of every vertex of `solid`, in its own coordinates (a bound skips NaN coordinates
/// unless every vertex has one there); none without vertices.
[[nodiscard]] std::optional<Aabb3> measure_solid_box(const Object& solid);

/// Per-object boxes, each tied to the solid value it was measured from. An entry holds a share of
/// that solid, so the solid cannot change under it: a write through the document copies a shared
/// solid first, and the object then holds another value that the entry does not match. Memory is
/// one entry per object slot asked for; a stale entry keeps its old solid until asked again.
class SolidBoxes {
 public:
  /// The box of `solid`, the current solid of object `id`: read from the entry when it was
  /// measured from this very value, otherwise measured now and kept.
  [[nodiscard]] std::optional<Aabb3> box(ObjectId id, const std::shared_ptr<const Object>& solid);

 private:
  struct Entry {
    std::shared_ptr<const Object> solid;
    std::optional<Aabb3> box;
  };
  // Shared with the document's copies chunk by chunk, so a transaction's rollback copy does not
  // copy one entry per object.
  CowVector<Entry> by_slot_;
};

}  // namespace zuv::kernel
