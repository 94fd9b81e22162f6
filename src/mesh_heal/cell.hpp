// Integer grid cells of the spatial hashes (welding, T-junction candidates) and a small
// open-addressing table keyed by them.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "kernel/geom/math.hpp"

namespace zuv::mesh_heal {

/// A grid cell (⌊x/h⌋, ⌊y/h⌋, ⌊z/h⌋), compared lexicographically.
struct Cell {
  std::int64_t x = 0, y = 0, z = 0;
  friend constexpr bool operator==(const Cell&, const Cell&) = default;
  friend constexpr auto operator<=>(const Cell&, const Cell&) = default;
};

/// ⌊q⌋ as a signed 64-bit integer; saturates beyond the range, NaN gives 0.
inline std::int64_t floor_saturating(double q) {
  if (std::isnan(q)) return 0;
  const double f = std::floor(q);
  if (f >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (f < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

inline std::int64_t add_saturating(std::int64_t a, std::int64_t d) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, d, &r))
    return d > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

inline Cell cell_of(const kernel::Point3& p, double h) {
  return {floor_saturating(p.x / h), floor_saturating(p.y / h), floor_saturating(p.z / h)};
}

/// The 27 cells around `c`, offset on x outermost, then y, then z, each running −1, 0, +1
/// (saturating, so cells at the range's end repeat).
inline std::array<Cell, 27> neighbourhood(const Cell& c) {
  std::array<Cell, 27> out;
  std::size_t k = 0;
  for (std::int64_t dx = -1; dx <= 1; ++dx)
    for (std::int64_t dy = -1; dy <= 1; ++dy)
      for (std::int64_t dz = -1; dz <= 1; ++dz)
        out[k++] = {add_saturating(c.x, dx), add_saturating(c.y, dy), add_saturating(c.z, dz)};
  return out;
}

inline std::uint64_t cell_hash(const Cell& c) {
  std::uint64_t h = static_cast<std::uint64_t>(c.x) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<std::uint64_t>(c.y) * 0xC2B2AE3D27D4EB4Full + (h >> 29);
  h ^= static_cast<std::uint64_t>(c.z) * 0x165667B19E3779F9ull + (h >> 32);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 27);
}

/// Cell → value, open addressing with linear probing. Look-ups only; never iterated, so the
/// hash order never shows. A one-bit-per-bucket filter in front answers most misses (the
/// common case of welding's 27 neighbour look-ups) without touching the table.
template <class V>
class CellMap {
 public:
  explicit CellMap(std::size_t expected = 16) { rehash(capacity_for(expected)); }

  [[nodiscard]] const V* find(const Cell& c) const {
    const std::uint64_t h = cell_hash(c);
    if (!((filter_[(h >> 6) & filter_mask_] >> (h & 63)) & 1u)) return nullptr;
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.cell == c) return &s.value;
    }
  }
  [[nodiscard]] V* find(const Cell& c) { return const_cast<V*>(std::as_const(*this).find(c)); }

  /// The value of `c`, default-constructed and inserted when absent.
  V& operator[](const Cell& c) {
    if (V* v = find(c)) return *v;
    if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
    return insert_new(c, V{});
  }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  struct Slot {
    Cell cell;
    V value{};
    bool used = false;
  };
  static std::size_t capacity_for(std::size_t n) {
    std::size_t cap = 16;
    while (cap < n * 2) cap *= 2;
    return cap;
  }
  V& insert_new(const Cell& c, V v) {
    const std::uint64_t h = cell_hash(c);
    filter_[(h >> 6) & filter_mask_] |= std::uint64_t{1} << (h & 63);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      if (!slots_[i].used) {
        slots_[i] = Slot{c, std::move(v), true};
        ++size_;
        return slots_[i].value;
      }
    }
  }
  void rehash(std::size_t cap) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    // Eight filter bits per bucket keep false positives rare at any load.
    std::size_t words = 1;
    while (words < cap / 8) words *= 2;
    filter_.assign(words, 0);
    filter_mask_ = words - 1;
    size_ = 0;
    for (Slot& s : old)
      if (s.used) insert_new(s.cell, std::move(s.value));
  }

  std::vector<Slot> slots_;
  std::vector<std::uint64_t> filter_;
  std::size_t mask_ = 0;
  std::size_t filter_mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace zuv::mesh_heal
