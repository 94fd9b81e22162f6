// Vertex welding by exact bit patterns: an open-addressing map from a fixed-size key of words
// to the index of the vertex first seen with it. The table is sized per mesh and grows by
// doubling, so insertions allocate only amortised, never per corner.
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

  /// Empties the map, sized for about `expected_keys` keys; it grows by doubling past that.
  void reset(std::size_t expected_keys) {
    std::size_t cap = 16;
    while (cap < 2 * expected_keys) cap *= 2;
    // Keep a table that fits unless it is far larger than needed (a huge mesh before small ones).
    if (slots_.size() < cap || slots_.size() > 8 * cap) {
      slots_.assign(cap, Slot{});
    } else {
      for (Slot& s : slots_) s.value = kNone;
    }
    count_ = 0;
  }

  /// The index stored for `key`, or `next` (stored for it) when the key is new; `added` tells
  /// which.
  std::uint32_t find_or_add(const Key& key, std::uint32_t next, bool& added) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.value == kNone) {
        s = Slot{key, next};
        ++count_;
        added = true;
        return next;
      }
      if (s.key == key) {
        added = false;
        return s.value;
      }
    }
  }

  std::size_t size() const { return count_; }

 private:
  struct Slot {
    Key key{};
    std::uint32_t value = kNone;
  };

  static std::size_t hash(const Key& key) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (Word w : key) {
      h ^= static_cast<std::uint64_t>(w);
      h *= 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    return static_cast<std::size_t>(h);
  }

  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(16, slots_.size() * 2));
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.value == kNone) continue;
      std::size_t i = hash(s.key) & mask;
      while (slots_[i].value != kNone) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace zuv::mesh_export
