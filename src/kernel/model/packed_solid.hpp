// A solid in a compact byte form, for solids only an undo can bring back: the operands a solid
// operation used up and the results an undo took away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

/// A solid packed into bytes that unpack to an equal value: every slot, version and free slot of
/// each store and every bit of every number come back. The records go column by column (each key
/// as the difference to the one before it in its column, each number split into its eight byte
/// planes) and the whole is compressed (Zstandard), so a packed solid holds a small part of the solid's size.
class PackedSolid {
 public:
  [[nodiscard]] static PackedSolid pack(const Object& solid);
  /// The solid packed, equal to it in every field.
  [[nodiscard]] Object unpack() const;
  /// The bytes held.
  [[nodiscard]] std::size_t byte_size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t raw_size_ = 0;
};

}  // namespace zuv::kernel
