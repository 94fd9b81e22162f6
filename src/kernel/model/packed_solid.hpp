// A solid in a compact byte form, for solids only an undo can bring back: the operands a solid
// operation used up and the results an undo took away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

/// A solid packed into bytes that unpack to an equal value: every slot, version and free slot of
/// each store and every bit of every number come back. The records go column by column (each key
/// as the difference to the one before it in its column, each number split into its eight byte
/// planes) and the whole is compressed (Zstandard), so a packed solid holds a small part of the
/// solid's size.
///
/// A packed solid may remember the whole solid it was unpacked into (`unpacked_into`): as long as
/// a record holds that very solid, packing it again would give the same bytes, so the record
/// keeps these (`packs`).
class PackedSolid {
 public:
  [[nodiscard]] static PackedSolid pack(const Object& solid);
  /// The solid packed, equal to it in every field.
  [[nodiscard]] Object unpack() const;
  /// The same bytes, remembering `whole` as the solid they unpacked into.
  [[nodiscard]] PackedSolid unpacked_into(const std::shared_ptr<const Object>& whole) const;
  /// Whether these bytes are `solid` packed: it is the very solid they were unpacked into. An
  /// edit that swaps in another solid value makes this false by itself; one that writes the solid
  /// in place (`Document::object_mut`) drops the record's bytes.
  [[nodiscard]] bool packs(const std::shared_ptr<const Object>& solid) const {
    return solid != nullptr && whole_.lock() == solid;
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  std::size_t raw_size_ = 0;
  std::weak_ptr<const Object> whole_;
};

}  // namespace zuv::kernel
