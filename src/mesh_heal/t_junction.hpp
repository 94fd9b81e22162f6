// T-junction repair: vertices lying on another face's edge are inserted into that face's ring.
#pragma once

#include <span>
#include <vector>

#include "mesh_heal/cell.hpp"
#include "mesh_heal/mesh.hpp"

namespace zuv::mesh_heal {

/// Uniform spatial hash of the candidate vertices for one repair call: cell size `h`, each
/// occupied cell's ascending vertex list, and a memo of 27-cell neighbourhood lists.
class CandidateGrid {
 public:
  /// `candidates` ascending; each goes into the cell ⌊p/h⌋ of its position.
  CandidateGrid(std::span<const Point3> positions, std::span<const std::size_t> candidates, double h);

  [[nodiscard]] double cell_size() const { return h_; }
  [[nodiscard]] std::size_t occupied_cells() const { return cells_.size(); }
  [[nodiscard]] std::span<const std::size_t> all_candidates() const { return all_; }
  /// The ascending concatenation of the lists of the 27 cells around `c`, computed once per cell.
  std::span<const std::size_t> neighbourhood_list(const Cell& c);
  /// Calls fn(vertex) for every vertex of every cell in the box of cells [lo, hi] (inclusive on
  /// each axis; the caller keeps the box small and inside the range); each vertex once.
  template <class F>
  void for_each_in_cells(const Cell& lo, const Cell& hi, F&& fn) const {
    for (std::int64_t x = lo.x; x <= hi.x; ++x)
      for (std::int64_t y = lo.y; y <= hi.y; ++y)
        for (std::int64_t z = lo.z; z <= hi.z; ++z)
          if (const Range* r = cells_.find(Cell{x, y, z}))
            for (std::size_t k = r->begin; k < r->end; ++k) fn(by_cell_[k]);
  }

 private:
  struct Range {
    std::size_t begin = 0, end = 0;
  };
  double h_;
  std::vector<std::size_t> all_;
  std::vector<std::size_t> by_cell_;  // candidates grouped by cell, ascending within a cell
  CellMap<Range> cells_;              // ranges into by_cell_
  CellMap<Range> memo_;               // ranges into memo_lists_
  std::vector<std::size_t> memo_lists_;
};

/// Every outer ring with the vertices inserted that lie on its edges (farther than tol from both
/// ends along the edge, within tol of it), in order along each edge; coordinates interpolated
/// for faces whose coordinate list matches the ring, dropped for the others. Materials and hole
/// rings stay. tol is raised to at least 1e-9. Indices must lie inside `positions`.
[[nodiscard]] FaceLists split_t_junctions_impl(std::span<const Point3> positions, const FaceLists& in, double tol);

/// The same repair on the lists themselves, cut first to their common prefix (holes included).
void split_t_junctions_in_place(std::span<const Point3> positions, FaceLists& lists, double tol);

}  // namespace zuv::mesh_heal
