// T-junction repair: vertices lying on another face's edge are inserted into that face's ring.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mesh_heal/cell.hpp"
#include "mesh_heal/mesh.hpp"

namespace zuv::mesh_heal {

/// The candidate vertices of one repair call on a uniform grid of cell size `h`: each occupied
/// cell's ascending vertex list, and a memo of 27-cell neighbourhood lists. The occupied cells
/// are packed into 64-bit keys (x, then y, then z) and held sorted, with a table from the keys'
/// top bits into them, so a look-up reads a few neighbouring keys and a row of cells along z is
/// one search and a forward scan; the grid takes some 20 bytes a vertex. Only cells too far
/// apart to pack (coordinates spanning more than 2^63 cells) go to a hash table instead.
class CandidateGrid {
 public:
  /// `candidates` ascending; each goes into the cell ⌊p/h⌋ of its position.
  CandidateGrid(std::span<const Point3> positions, std::span<const std::size_t> candidates, double h);

  [[nodiscard]] std::size_t occupied_cells() const { return occupied_; }
  [[nodiscard]] std::span<const std::size_t> all_candidates() const { return all_; }
  /// Whether the cells are held as sorted keys (not in the hash table).
  [[nodiscard]] bool packed() const { return packing_.has_value(); }
  /// The ascending concatenation of the lists of the 27 cells around `c`, computed once per cell.
  std::span<const std::size_t> neighbourhood_list(const Cell& c);
  /// Calls fn(vertex) for every vertex of every cell in the box of cells [lo, hi] (inclusive on
  /// each axis; the caller keeps the box small and inside the range); each vertex once, cell by
  /// cell in ascending (x, y, z), ascending within a cell.
  template <class F>
  void for_each_in_cells(const Cell& lo, const Cell& hi, F&& fn) const {
    if (!packing_) {
      for (std::int64_t x = lo.x; x <= hi.x; ++x)
        for (std::int64_t y = lo.y; y <= hi.y; ++y)
          for (std::int64_t z = lo.z; z <= hi.z; ++z)
            if (const Range* r = cells_.find(Cell{x, y, z}))
              for (std::size_t k = r->begin; k < r->end; ++k) fn(by_cell_[k]);
      return;
    }
    const Packing& pk = *packing_;
    const Cell a{std::max(lo.x, pk.lo.x), std::max(lo.y, pk.lo.y), std::max(lo.z, pk.lo.z)};
    const Cell b{std::min(hi.x, pk.hi.x), std::min(hi.y, pk.hi.y), std::min(hi.z, pk.hi.z)};
    if (a.z > b.z) return;
    for (std::int64_t x = a.x; x <= b.x; ++x)
      for (std::int64_t y = a.y; y <= b.y; ++y) {
        // The cells (x, y, a.z … b.z) are the keys between these two.
        const std::uint64_t last = key_of(Cell{x, y, b.z});
        for (std::size_t i = first_key_at_least(key_of(Cell{x, y, a.z})); i < keys_.size() && keys_[i] <= last; ++i)
          for (std::size_t k = starts_[i]; k < starts_[i + 1]; ++k) fn(by_cell_[k]);
      }
  }

 private:
  struct Range {
    std::size_t begin = 0, end = 0;
  };
  // Cells as offsets from the smallest occupied cell on each axis, z in the lowest bits.
  struct Packing {
    Cell lo, hi;
    unsigned y_shift = 0, x_shift = 0, width = 0;
  };
  [[nodiscard]] std::uint64_t key_of(const Cell& c) const {
    const Packing& pk = *packing_;
    return (static_cast<std::uint64_t>(c.x) - static_cast<std::uint64_t>(pk.lo.x)) << pk.x_shift |
           (static_cast<std::uint64_t>(c.y) - static_cast<std::uint64_t>(pk.lo.y)) << pk.y_shift |
           (static_cast<std::uint64_t>(c.z) - static_cast<std::uint64_t>(pk.lo.z));
  }
  /// The index of the first occupied key not below `k` (the number of keys when none is).
  [[nodiscard]] std::size_t first_key_at_least(std::uint64_t k) const {
    const std::uint64_t b = k >> bucket_shift_;
    const auto begin = keys_.begin() + buckets_[b], end = keys_.begin() + buckets_[b + 1];
    return static_cast<std::size_t>(std::lower_bound(begin, end, k) - keys_.begin());
  }
  /// The vertices of one cell, from whichever table holds them.
  [[nodiscard]] std::optional<Range> find_cell(const Cell& c) const;
  void build_packed(std::span<const Point3> positions, std::span<const std::size_t> candidates);
  void build_hashed(std::span<const Point3> positions, std::span<const std::size_t> candidates);

  double h_;
  std::size_t occupied_ = 0;
  std::vector<std::size_t> all_;
  std::vector<std::size_t> by_cell_;  // candidates grouped by cell, cells ascending, ascending within a cell
  std::optional<Packing> packing_;
  std::vector<std::uint64_t> keys_;     // the occupied cells' keys, ascending
  std::vector<std::uint32_t> starts_;   // per key, where its cell begins in by_cell_; then the end
  std::vector<std::uint32_t> buckets_;  // per value of the keys' top bits, its first key; then the end
  unsigned bucket_shift_ = 0;
  CellMap<Range> cells_{0};  // ranges into by_cell_, when the cells do not pack
  CellMap<Range> memo_;      // ranges into memo_lists_
  std::vector<std::size_t> memo_lists_;
};

/// Every outer ring with the vertices inserted that lie on its edges (farther than tol from both
/// ends along the edge, within tol of it), in order along each edge; coordinates interpolated
/// for faces whose coordinate list matches the ring, dropped for the others. Materials and hole
/// rings stay. tol is raised to at least 1e-9. Indices must lie inside `positions`.
[[nodiscard]] FaceLists split_t_junctions_impl(std::span<const Point3> positions, const FaceLists& in, double tol);

/// The same repair on the lists themselves, cut first to their common prefix (a longer hole list
/// included; a shorter one is not lengthened).
void split_t_junctions_in_place(std::span<const Point3> positions, FaceLists& lists, double tol);

}  // namespace zuv::mesh_heal
