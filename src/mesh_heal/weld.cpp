// Welding, face remapping, the range filter and the Newell normal.
#include "mesh_heal/weld.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "kernel/base/error.hpp"
#include "mesh_heal/cell.hpp"
#include "mesh_heal/key_sort.hpp"

namespace zuv::mesh_heal {

namespace weld_sorted {

// The rule needs, for each point, only the cells within one step of its own; a cell with no
// other occupied cell among its 26 neighbours is decided by its own points alone, in input order.
// Such cells are found by sorting the points by cell, the cells packed into one 64-bit key, and
// sweeping the sorted keys with nine cursors, one per row of neighbours, that only move forward:
// the whole pass streams through memory instead of probing a table at random for every point.

struct Layout {
  Cell lo;  // smallest cell on each axis
  unsigned y_shift = 0, x_shift = 0, width = 0;
};

// The packing of every cell of `points`, or none when the cells do not fit 64 bits with a spare
// value on each side of every axis (so a neighbour's key never carries into the next axis).
std::optional<Layout> layout_of(std::span<const Point3> points, double tol) {
  if (points.empty() || points.size() >= 0xFFFFFFFFu) return std::nullopt;
  Cell lo = cell_of(points[0], tol), hi = lo;
  for (const Point3& p : points) {
    const Cell c = cell_of(p, tol);
    lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
    hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
  }
  unsigned bits[3];
  const std::int64_t los[3] = {lo.x, lo.y, lo.z}, his[3] = {hi.x, hi.y, hi.z};
  for (int a = 0; a < 3; ++a) {
    // Offsets run from 1 to span + 1, their neighbours from 0 to span + 2.
    const std::uint64_t span = static_cast<std::uint64_t>(his[a]) - static_cast<std::uint64_t>(los[a]);
    if (span > (std::uint64_t{1} << 40)) return std::nullopt;
    bits[a] = static_cast<unsigned>(std::bit_width(span + 2));
  }
  if (bits[0] + bits[1] + bits[2] > 63) return std::nullopt;
  return Layout{lo, bits[2], bits[1] + bits[2], bits[0] + bits[1] + bits[2]};
}

std::uint64_t key_of(const Layout& l, const Cell& c) {
  auto offset = [](std::int64_t v, std::int64_t lo) {
    return static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(lo) + 1;
  };
  return offset(c.x, l.lo.x) << l.x_shift | offset(c.y, l.lo.y) << l.y_shift | offset(c.z, l.lo.z);
}

// The entries of `points` ordered by key, then index.
std::vector<KeyedIndex> sorted_entries(std::span<const Point3> points, double tol, const Layout& l) {
  std::vector<std::uint64_t> keys(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) keys[i] = key_of(l, cell_of(points[i], tol));
  return sorted_by_key(keys, l.width);
}

}  // namespace weld_sorted

namespace {

constexpr std::size_t kUndecided = SIZE_MAX;

// The rule itself over the points whose `rep` is undecided, in input order, with a table of
// their cells; the others are not looked at. A point's rep becomes the index of the point it
// joins, or its own index when it is new.
void weld_by_table(std::span<const Point3> points, double tol, std::span<std::size_t> rep, std::size_t expected) {
  CellMap<std::size_t> table(expected);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (rep[i] != kUndecided) continue;
    const Point3& p = points[i];
    const Cell c = cell_of(p, tol);
    std::optional<std::size_t> hit;
    for (const Cell& n : neighbourhood(c)) {
      const std::size_t* r = table.find(n);
      // The first match in visiting order wins, even when a later neighbour is closer.
      if (r && distance(p, points[*r]) <= tol) {
        hit = *r;
        break;
      }
    }
    if (!hit) {
      hit = i;
      table[c] = i;
    }
    rep[i] = *hit;
  }
}

// Decides the points of every cell without occupied neighbours; the others stay undecided.
// Returns how many were left undecided.
std::size_t weld_lone_cells(std::span<const Point3> points, double tol, const weld_sorted::Layout& l,
                            std::span<std::size_t> rep) {
  const std::vector<KeyedIndex> entries = weld_sorted::sorted_entries(points, tol, l);
  const std::size_t n = entries.size();
  // One cursor per (dx, dy) row; row (0, 0) is read from the runs beside the cell instead.
  std::size_t cursor[9] = {};
  std::size_t left = 0;
  for (std::size_t first = 0; first < n;) {
    const std::uint64_t k = entries[first].key;
    std::size_t last = first + 1;
    while (last < n && entries[last].key == k) ++last;
    bool lone = !(first > 0 && entries[first - 1].key + 1 == k) && !(last < n && entries[last].key == k + 1);
    for (int r = 0; r < 9 && lone; ++r) {
      const std::int64_t dx = r / 3 - 1, dy = r % 3 - 1;
      if (dx == 0 && dy == 0) continue;
      const std::uint64_t base = k + static_cast<std::uint64_t>(dx) * (std::uint64_t{1} << l.x_shift) +
                                 static_cast<std::uint64_t>(dy) * (std::uint64_t{1} << l.y_shift);
      std::size_t& c = cursor[r];
      while (c < n && entries[c].key < base - 1) ++c;
      lone = !(c < n && entries[c].key <= base + 1);
    }
    if (lone) {
      std::size_t remembered = entries[first].index;
      rep[remembered] = remembered;
      for (std::size_t j = first + 1; j < last; ++j) {
        const std::size_t i = entries[j].index;
        if (j + 8 < last) __builtin_prefetch(&points[entries[j + 8].index]);
        if (distance(points[i], points[remembered]) <= tol) {
          rep[i] = remembered;
        } else {
          rep[i] = i;
          remembered = i;
        }
      }
    } else {
      left += last - first;
    }
    first = last;
  }
  return left;
}

}  // namespace

Welded weld_with_tol(std::span<const Point3> points, double tol) {
  // rep[i]: the input index of the point i joins, i itself when it is new; then, in one pass in
  // input order, the index of that point among the welded ones.
  std::vector<std::size_t> rep(points.size(), kUndecided);
  std::size_t undecided = points.size();
  if (const auto l = weld_sorted::layout_of(points, tol)) undecided = weld_lone_cells(points, tol, *l, rep);
  if (undecided != 0) weld_by_table(points, tol, rep, undecided / 4);
  Welded out;
  std::size_t fresh = 0;
  for (std::size_t i = 0; i < rep.size(); ++i) fresh += rep[i] == i;
  out.points.reserve(fresh);
  for (std::size_t i = 0; i < rep.size(); ++i) {
    if (rep[i] == i) {
      rep[i] = out.points.size();
      out.points.push_back(points[i]);
    } else {
      rep[i] = rep[rep[i]];
    }
  }
  out.remap = std::move(rep);
  return out;
}

namespace {

// At least 3 vertices, all distinct (anywhere in the ring).
bool ring_valid(const Ring& ring) {
  if (ring.size() < 3) return false;
  if (ring.size() <= 16) {
    for (std::size_t i = 0; i < ring.size(); ++i)
      for (std::size_t j = i + 1; j < ring.size(); ++j)
        if (ring[i] == ring[j]) return false;
    return true;
  }
  Ring sorted = ring;
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

Ring mapped(const Ring& ring, std::span<const std::size_t> remap) {
  Ring out;
  out.reserve(ring.size());
  for (std::size_t i : ring) {
    ZUV_INVARIANT(i < remap.size(), "face index outside the weld map");
    out.push_back(remap[i]);
  }
  return out;
}

}  // namespace

FaceLists remap_faces(const FaceLists& in, std::span<const std::size_t> remap) {
  const std::size_t n = in.common_len();
  FaceLists out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Ring ring = mapped(in.faces[i], remap);
    if (!ring_valid(ring)) continue;
    std::vector<Ring> holes;
    for (const Ring& h : in.holes_of(i)) {
      Ring mh = mapped(h, remap);
      if (ring_valid(mh)) holes.push_back(std::move(mh));
    }
    out.faces.push_back(std::move(ring));
    out.face_materials.push_back(in.face_materials[i]);
    out.face_uvs.push_back(in.face_uvs[i]);
    out.holes.push_back(std::move(holes));
  }
  return out;
}

void remap_faces_in_place(FaceLists& lists, std::span<const std::size_t> remap) {
  const std::size_t n = lists.common_len();
  const std::size_t with_holes = std::min(lists.holes.size(), n);
  auto map_ring = [&](Ring& ring) {
    for (std::size_t& i : ring) {
      ZUV_INVARIANT(i < remap.size(), "face index outside the weld map");
      i = remap[i];
    }
  };
  std::size_t w = 0, w_holes = 0;
  for (std::size_t f = 0; f < n; ++f) {
    map_ring(lists.faces[f]);
    if (!ring_valid(lists.faces[f])) continue;
    if (f < with_holes) {
      std::vector<Ring>& holes = lists.holes[f];
      for (Ring& h : holes) map_ring(h);
      std::erase_if(holes, [](const Ring& h) { return !ring_valid(h); });
      if (w != f) lists.holes[w] = std::move(holes);
      w_holes = w + 1;
    }
    if (w != f) {
      lists.faces[w] = std::move(lists.faces[f]);
      lists.face_materials[w] = lists.face_materials[f];
      lists.face_uvs[w] = std::move(lists.face_uvs[f]);
    }
    ++w;
  }
  lists.faces.resize(w);
  lists.face_materials.resize(w);
  lists.face_uvs.resize(w);
  lists.holes.resize(w_holes);
}

bool ring_in_range(const Ring& ring, std::size_t count) {
  return std::all_of(ring.begin(), ring.end(), [&](std::size_t i) { return i < count; });
}

FaceLists drop_out_of_range_faces(const FaceLists& in, std::size_t position_count) {
  const std::size_t n = in.common_len();
  FaceLists out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!ring_in_range(in.faces[i], position_count)) continue;
    std::vector<Ring> holes;
    for (const Ring& h : in.holes_of(i))
      if (ring_in_range(h, position_count)) holes.push_back(h);
    out.faces.push_back(in.faces[i]);
    out.face_materials.push_back(in.face_materials[i]);
    out.face_uvs.push_back(in.face_uvs[i]);
    out.holes.push_back(std::move(holes));
  }
  return out;
}

Vec3 newell_sum(std::span<const Point3> ring) {
  Vec3 n;
  const std::size_t m = ring.size();
  for (std::size_t j = 0; j < m; ++j) {
    const Point3& a = ring[j];
    const Point3& b = ring[(j + 1) % m];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}

std::optional<Vec3> face_normal(const Ring& ring, std::span<const Point3> positions) {
  Vec3 n;
  const std::size_t m = ring.size();
  for (std::size_t j = 0; j < m; ++j) {
    ZUV_INVARIANT(ring[j] < positions.size(), "face index outside the positions");
    const Point3& a = positions[ring[j]];
    const Point3& b = positions[ring[(j + 1) % m]];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  const double len = n.length();
  if (!(len >= 1e-12)) return std::nullopt;
  return n / len;
}

}  // namespace zuv::mesh_heal
