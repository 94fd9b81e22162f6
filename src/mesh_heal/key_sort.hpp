// Ordering many entries by a 64-bit key in time linear in their number.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zuv::mesh_heal {

/// An entry of a list ordered by key: its key and its position in the unordered input.
struct KeyedIndex {
  std::uint64_t key;
  std::uint32_t index;
};

/// (keys[i], i) for every i, ordered by key, then position. Every key is below 2^`width`
/// (width <= 64). Bucketed on the keys' top bits in one counting pass, then each bucket (a
/// couple of thousand entries on spread keys) sorted in cache, so the work stays linear in the
/// entries where one sort of them all is not. Fewer than 2^32 keys.
std::vector<KeyedIndex> sorted_by_key(std::span<const std::uint64_t> keys, unsigned width);

}  // namespace zuv::mesh_heal
