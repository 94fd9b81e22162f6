// Undirected edge adjacency of a list of rings, built once by sorting (no per-edge allocation).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel/base/error.hpp"
#include "mesh_heal/mesh.hpp"

namespace zuv::mesh_heal {

/// Every ring edge (ring[i], ring[i+1 mod n]) as an undirected key, grouped by key. Uses within
/// a group are in ascending (ring, position) order, groups in ascending key order.
class EdgeIndex {
 public:
  struct Use {
    std::uint32_t lo = 0, hi = 0;  ///< the edge's smaller and larger index
    std::uint32_t ring = 0;        ///< which ring
    std::uint32_t pos : 31 = 0;    ///< position of the edge's start in the ring
    bool forward : 1 = false;      ///< the ring runs from lo to hi
  };
  static_assert(sizeof(Use) == 16);

  EdgeIndex() = default;
  /// Over `rings[0..count)`. Without `lookup`, `group_of` may not be asked.
  EdgeIndex(std::span<const Ring> rings, std::size_t count, bool lookup = true) {
    offset_.reserve(count);
    std::size_t total = 0;
    for (std::size_t f = 0; f < count; ++f) {
      offset_.push_back(static_cast<std::uint32_t>(total));
      total += rings[f].size();
    }
    // Indices are held in 32 bits (a position in 31): a mesh past 2^31 edges cannot be in memory
    // anyway.
    ZUV_INVARIANT(total < 0x7FFFFFFFu && count < 0xFFFFFFFFu, "mesh too large for the edge index");
    // Bucketed by the smaller index (a counting pass, stable, so each bucket keeps the uses in
    // (ring, position) order), then each bucket stably ordered by the larger index: the order of
    // a sort by (lo, hi, ring, pos) without comparing whole keys.
    std::size_t buckets = 0;
    for (std::size_t f = 0; f < count; ++f)
      for (std::size_t v : rings[f]) {
        ZUV_INVARIANT(v < 0xFFFFFFFFu, "vertex index too large for the edge index");
        buckets = std::max(buckets, v + 1);
      }
    std::vector<std::uint32_t> start(buckets + 1, 0);
    for (std::size_t f = 0; f < count; ++f) {
      const Ring& r = rings[f];
      for (std::size_t i = 0; i < r.size(); ++i) ++start[std::min(r[i], r[(i + 1) % r.size()]) + 1];
    }
    for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    std::vector<std::uint32_t> cursor(start.begin(), start.end() - 1);
    uses_.resize(total);
    for (std::size_t f = 0; f < count; ++f) {
      const Ring& r = rings[f];
      for (std::size_t i = 0; i < r.size(); ++i) {
        const std::size_t a = r[i], b = r[(i + 1) % r.size()];
        uses_[cursor[std::min(a, b)]++] = {static_cast<std::uint32_t>(std::min(a, b)),
                                           static_cast<std::uint32_t>(std::max(a, b)), static_cast<std::uint32_t>(f),
                                           static_cast<std::uint32_t>(i), a < b};
      }
    }
    // A fresh vector, not `= {}`: assigning an empty list keeps the buffer.
    cursor = decltype(cursor)();
    const auto by_hi = [](const Use& x, const Use& y) { return x.hi < y.hi; };
    for (std::size_t b = 0; b < buckets; ++b) {
      const auto first = uses_.begin() + start[b], last = uses_.begin() + start[b + 1];
      if (last - first > 32) {
        std::stable_sort(first, last, by_hi);
        continue;
      }
      for (auto it = first; it != last; ++it)  // insertion: stable, and buckets are short
        for (auto j = it; j != first && by_hi(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
    }
    if (lookup) {
      at_.assign(total, 0);
      for (std::size_t q = 0; q < uses_.size(); ++q)
        at_[offset_[uses_[q].ring] + uses_[q].pos] = static_cast<std::uint32_t>(q);
    } else {
      offset_ = decltype(offset_)();
    }
  }

  [[nodiscard]] std::span<const Use> uses() const { return uses_; }
  /// All uses of the edge starting at position `pos` of ring `ring` (its group). Takes time that
  /// follows the group's size.
  [[nodiscard]] std::span<const Use> group_of(std::size_t ring, std::size_t pos) const {
    return group_at(at_[offset_[ring] + pos]);
  }
  /// The other use of the edge starting at position `pos` of ring `ring` when the edge has
  /// exactly two uses; none otherwise. Constant time, however many uses the edge has.
  [[nodiscard]] std::optional<Use> pair_of(std::size_t ring, std::size_t pos) const {
    const std::size_t k = at_[offset_[ring] + pos];
    const auto same = [&](std::size_t x, std::size_t y) { return y < uses_.size() && same_edge(uses_[x], uses_[y]); };
    // The group is {k − 1, k} or {k, k + 1}, reaching no further.
    if (k > 0 && same(k - 1, k)) {
      if ((k > 1 && same(k - 2, k - 1)) || same(k, k + 1)) return std::nullopt;
      return uses_[k - 1];
    }
    if (same(k, k + 1) && !same(k + 1, k + 2)) return uses_[k + 1];
    return std::nullopt;
  }
  /// The group holding use k.
  [[nodiscard]] std::span<const Use> group_at(std::size_t k) const {
    std::size_t begin = k;
    while (begin > 0 && same_edge(uses_[begin - 1], uses_[k])) --begin;
    return std::span(uses_).subspan(begin, group_end(k) - begin);
  }
  /// Index one past the group holding use k.
  [[nodiscard]] std::size_t group_end(std::size_t k) const {
    // Groups are found by scanning their neighbours (most edges have two uses), not held per use.
    std::size_t end = k + 1;
    while (end < uses_.size() && same_edge(uses_[end], uses_[k])) ++end;
    return end;
  }

 private:
  static bool same_edge(const Use& x, const Use& y) { return x.lo == y.lo && x.hi == y.hi; }

  std::vector<Use> uses_;
  std::vector<std::uint32_t> offset_;  // first use of each ring in `at_`
  std::vector<std::uint32_t> at_;      // use of each (ring, position)
};

}  // namespace zuv::mesh_heal
