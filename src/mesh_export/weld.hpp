// Vertex welding by exact bit patterns: an open-addressing map from a fixed-size key of words
// to the index of the vertex first seen with it. Sized once per mesh, so no insertion allocates.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace zuv::mesh_export {

/// The bit pattern of a coordinate with both signs of zero made +0, so that corners differing
/// only in the sign of a zero weld.
inline std::uint32_t weld_bits(float v) { return v == 0.0f ? 0u : std::bit_cast<std::uint32_t>(v); }
inline std::uint64_t weld_bits(double v) { return v == 0.0 ? 0u : std::bit_cast<std::uint64_t>(v); }

template <class Word, std::size_t N>
class WeldMap {
 public:
  using Key = std::array<Word, N>;
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  /// Empties the map and makes room for `max_keys` keys without growing.
  void reset(std::size_t max_keys) {
    std::size_t cap = 16;
    while (cap < 2 * max_keys) cap *= 2;
    // Keep a table that fits unless it is far larger than needed (a huge mesh before small ones).
    if (slots_.size() < cap || slots_.size() > 8 * cap) {
      keys_.assign(cap, Key{});
      slots_.assign(cap, kNone);
    } else {
      std::fill(slots_.begin(), slots_.end(), kNone);
    }
    count_ = 0;
  }

  /// The index stored for `key`, or `next` (stored for it) when the key is new; `added` tells
  /// which. At most `max_keys` of the last `reset` may be added.
  std::uint32_t find_or_add(const Key& key, std::uint32_t next, bool& added) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == kNone) {
        keys_[i] = key;
        slots_[i] = next;
        ++count_;
        added = true;
        return next;
      }
      if (keys_[i] == key) {
        added = false;
        return slots_[i];
      }
    }
  }

  std::size_t size() const { return count_; }

 private:
  static std::size_t hash(const Key& key) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (Word w : key) {
      h ^= static_cast<std::uint64_t>(w);
      h *= 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    return static_cast<std::size_t>(h);
  }

  std::vector<Key> keys_;
  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

}  // namespace zuv::mesh_export
