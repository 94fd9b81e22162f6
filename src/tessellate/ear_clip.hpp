// Ear clipping of one simple ring, with a uniform grid that keeps the blocking test local.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tessellate/ring.hpp"

namespace zuv::tessellate {

/// Uniform grid over the points of a ring, sized for about one point per cell.
struct RingGrid {
  std::vector<std::vector<std::uint32_t>> cells;
  double min_u = 0.0;
  double min_v = 0.0;
  double su = 0.0;  ///< cells per metre along u
  double sv = 0.0;  ///< cells per metre along v
  std::uint32_t columns = 1;
  std::uint32_t rows = 1;

  /// Grid whose bounds are those of every point of `ring`, holding `members` (entries of
  /// `member_ids`, placed at the plane coordinates of `ring[members[i]]`), in order.
  static RingGrid build(std::span<const RingVertex> ring, std::span<const std::uint32_t> members,
                        std::span<const std::uint32_t> member_ids);

  /// Column of a u coordinate: negative or undefined offsets count as 0, large ones clamp.
  std::uint32_t column_of(double u) const;
  std::uint32_t row_of(double v) const;
  std::size_t cell_of(double u, double v) const { return column_of(u) + std::size_t{row_of(v)} * columns; }

  /// Removes `id` from the cell of (u, v); the cell's last entry takes its place.
  void remove(std::uint32_t id, double u, double v);
};

using Triangle = std::array<std::uint32_t, 3>;

/// Triangulates one ring (indices into `ring`), every triangle counter-clockwise in (u, v) with
/// positive area. Never fails. Ears are taken in ring order, each time the first ear from the
/// ring's start. When no ear is left, a diagonal split is searched within a fixed work budget; a
/// convex rest is then closed by a fan, any other rest by `monotone_triangulate` (O(n log n)).
std::vector<Triangle> ear_clip(std::span<const RingVertex> ring);

/// Working memory of `ear_clip`, kept between calls so that clipping many small rings (every
/// face of a solid) allocates only while its buffers grow. What it holds between calls is not
/// part of any result.
struct EarClipScratch {
  std::vector<std::uint32_t> all, idx, prv, nxt, heap;
  std::vector<std::uint8_t> alive, reflex, dirty;
  std::vector<std::vector<std::uint32_t>> deps, stack;
};

/// `ear_clip` writing its triangles into `out` (cleared first), with its working memory taken
/// from `scratch`: the same triangles in the same order.
void ear_clip(std::span<const RingVertex> ring, EarClipScratch& scratch, std::vector<Triangle>& out);

}  // namespace zuv::tessellate
