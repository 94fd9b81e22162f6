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
/// as the difference to one of the last few of its column, each number split into its eight byte
/// planes) and are compressed (Zstandard), so a packed solid holds a small part of the solid's
/// size. Each store is packed apart from the others (a part), so that the stores of a large solid
/// pack and unpack on several threads at once.
///
/// A part's bytes are cut into chunks where their content says (not at fixed offsets), each chunk
/// compressed on its own (or kept as it is when that saves little). A chunk whose bytes equal one
/// of the solid packed before it on the same thread is not compressed again but shared with it:
/// an edit that inserts records or changes a few leaves most chunks of the next solid equal to
/// those of the one it was made from, so a history of such solids holds each unchanged stretch
/// once. Such a solid names the chunks it shares by runs of the lists that hold them, so that it
/// costs about what it changed, and the stretches that go on unchanged are found without hashing
/// their bytes again.
///
/// A packed solid may remember the whole solid it was unpacked into (`unpacked_into`): as long as
/// a record holds that very solid, packing it again would give the same bytes, so the record
/// keeps these (`packs`).
class PackedSolid {
 public:
  /// The parts: one per store, the shells with the solid's own fields.
  static constexpr std::size_t kParts = 6;
  /// A compressed stretch of a part's bytes, and a part's chunks in order (the packing's own).
  struct Chunk;
  struct Part;

  [[nodiscard]] static PackedSolid pack(const Object& solid);
  /// The solid packed, equal to it in every field.
  [[nodiscard]] Object unpack() const;
  /// The same bytes, remembering `whole` as the solid they unpacked into.
  [[nodiscard]] PackedSolid unpacked_into(const std::shared_ptr<const Object>& whole) const;
  /// The bytes this holds (compressed or not) in chunks that `other` does not hold too: what
  /// keeping this beside `other` costs.
  [[nodiscard]] std::size_t bytes_beyond(const PackedSolid& other) const;
  /// The size before compression of each chunk, part by part in order: where the bytes were cut.
  [[nodiscard]] std::vector<std::uint32_t> chunk_sizes() const;
  /// Whether these bytes are `solid` packed: it is the very solid they were unpacked into. An
  /// edit that swaps in another solid value makes this false by itself; one that writes the solid
  /// in place (`Document::object_mut`) drops the record's bytes.
  [[nodiscard]] bool packs(const std::shared_ptr<const Object>& solid) const {
    return solid != nullptr && whole_.lock() == solid;
  }

 private:
  using Parts = std::array<Part, kParts>;

  std::shared_ptr<const Parts> parts_;
  std::weak_ptr<const Object> whole_;
};

}  // namespace zuv::kernel
