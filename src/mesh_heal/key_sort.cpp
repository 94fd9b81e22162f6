/*
 * Counts keys by their top bits, scatters them with their positions into buckets, then sorts each
 * bucket, so the buckets read in sequence are fully ordered.
 */
#include "mesh_heal/key_sort.hpp"

#include <algorithm>
#include <bit>

#include "kernel/base/error.hpp"

namespace zuv::mesh_heal {

std::vector<KeyedIndex> sorted_by_key(std::span<const std::uint64_t> keys, unsigned width) {
  ZUV_INVARIANT(keys.size() < 0xFFFFFFFFu, "too many keys to order");
  ZUV_INVARIANT(width <= 64, "keys wider than 64 bits");
  // A million keys give 1000000 / 2048 + 1 = 489, hence 9 bits and 512 buckets; at least one bit
  // keeps the shift below 64.
  const unsigned bits = std::min({16u, width, static_cast<unsigned>(std::bit_width(keys.size() / 2048 + 1))});
  const unsigned shift = width - bits;
  std::vector<std::uint32_t> start((std::size_t{1} << bits) + 1, 0);
  // Counting one slot up lets the running sum leave start[b] at bucket b's first entry.
  for (const std::uint64_t k : keys) ++start[(k >> shift) + 1];
  for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  std::vector<KeyedIndex> out(keys.size());
  {
    // Positions ascending within each bucket, as the pass meets them.
    std::vector<std::uint32_t> cursor(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < keys.size(); ++i)
      out[cursor[keys[i] >> shift]++] = KeyedIndex{keys[i], static_cast<std::uint32_t>(i)};
  }
  for (std::size_t b = 0; b + 1 < start.size(); ++b)
    std::sort(out.begin() + start[b], out.begin() + start[b + 1], [](const KeyedIndex& x, const KeyedIndex& y) {
      return x.key != y.key ? x.key < y.key : x.index < y.index;
    });
  return out;
}

}  // namespace zuv::mesh_heal
