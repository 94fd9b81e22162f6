// A solid in a compact byte form, for solids only an undo can bring back: the operands a solid
// operation used up and the results an undo took away.
#pragma once

#include <array>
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
/// solid's size. Each store is packed apart from the others (a part), so that the stores of a
/// large solid pack and unpack on several threads at once.
///
/// A packed solid may remember the whole solid it was unpacked into (`unpacked_into`): as long as
/// a record holds that very solid, packing it again would give the same bytes, so the record
/// keeps these (`packs`).
class PackedSolid {
 public:
  /// The parts: one per store, the shells with the solid's own fields.
  static constexpr std::size_t kParts = 6;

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
  // The bytes held go in pieces of this many bytes (the last one shorter): an allocation of
  // hundreds of kilobytes is rounded up by as much as a quarter (the allocator's size classes),
  // which the packed solids a history keeps by the hundred would hold in vain.
  static constexpr std::size_t kPieceBytes = std::size_t{64} << 10;
  struct Bytes {
    std::vector<std::unique_ptr<std::uint8_t[]>> pieces;
    std::size_t size = 0;
  };
  // The sizes of a part before and after compression; the parts follow one another in `bytes_`.
  struct Part {
    std::size_t raw = 0;
    std::size_t packed = 0;
  };
  std::shared_ptr<const Bytes> bytes_;
  std::array<Part, kParts> parts_{};
  std::weak_ptr<const Object> whole_;
};

}  // namespace zuv::kernel
