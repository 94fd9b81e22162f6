// T-junction repair over a uniform grid of the ring vertices, held as sorted cell keys.
#include "mesh_heal/t_junction.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "kernel/base/error.hpp"
#include "kernel/base/parallel_for.hpp"
#include "mesh_heal/key_sort.hpp"

namespace zuv::mesh_heal {

namespace t_junction_keys {

// The bits of the offsets 0 … hi − lo of one axis; none past 63.
std::optional<unsigned> axis_bits(std::int64_t lo, std::int64_t hi) {
  const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  const auto bits = static_cast<unsigned>(std::bit_width(span));
  if (bits > 63) return std::nullopt;
  return bits;
}

}  // namespace t_junction_keys

CandidateGrid::CandidateGrid(std::span<const Point3> positions, std::span<const std::size_t> candidates, double h)
    : h_(h), all_(candidates.begin(), candidates.end()) {
  build_packed(positions, candidates);
  if (!packing_) build_hashed(positions, candidates);
}

void CandidateGrid::build_packed(std::span<const Point3> positions, std::span<const std::size_t> candidates) {
  if (candidates.empty() || candidates.size() >= 0xFFFFFFFFu) return;
  Cell lo = cell_of(positions[candidates[0]], h_), hi = lo;
  for (std::size_t c : candidates) {
    const Cell k = cell_of(positions[c], h_);
    lo = {std::min(lo.x, k.x), std::min(lo.y, k.y), std::min(lo.z, k.z)};
    hi = {std::max(hi.x, k.x), std::max(hi.y, k.y), std::max(hi.z, k.z)};
  }
  const auto bx = t_junction_keys::axis_bits(lo.x, hi.x), by = t_junction_keys::axis_bits(lo.y, hi.y),
             bz = t_junction_keys::axis_bits(lo.z, hi.z);
  if (!bx || !by || !bz || *bx + *by + *bz > 63) return;
  packing_ = Packing{lo, hi, *bz, *by + *bz, *bx + *by + *bz};
  const unsigned width = packing_->width;

  std::vector<KeyedIndex> entries;
  {
    std::vector<std::uint64_t> keys(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) keys[i] = key_of(cell_of(positions[candidates[i]], h_));
    entries = sorted_by_key(keys, width);
  }
  by_cell_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || entries[i].key != entries[i - 1].key) {
      keys_.push_back(entries[i].key);
      starts_.push_back(static_cast<std::uint32_t>(i));
    }
    by_cell_.push_back(candidates[entries[i].index]);
  }
  starts_.push_back(static_cast<std::uint32_t>(entries.size()));
  occupied_ = keys_.size();
  entries = std::vector<KeyedIndex>();

  // About two keys a bucket.
  const unsigned bucket_bits = std::min(width, static_cast<unsigned>(std::bit_width(keys_.size() / 2)));
  bucket_shift_ = width - bucket_bits;
  buckets_.assign((std::size_t{1} << bucket_bits) + 1, 0);
  std::size_t i = 0;
  for (std::size_t b = 0; b + 1 < buckets_.size(); ++b) {
    buckets_[b] = static_cast<std::uint32_t>(i);
    while (i < keys_.size() && (keys_[i] >> bucket_shift_) == b) ++i;
  }
  buckets_.back() = static_cast<std::uint32_t>(keys_.size());
}

void CandidateGrid::build_hashed(std::span<const Point3> positions, std::span<const std::size_t> candidates) {
  struct Entry {
    Cell cell;
    std::size_t index;
  };
  std::vector<Entry> entries;
  entries.reserve(candidates.size());
  for (std::size_t c : candidates) entries.push_back({cell_of(positions[c], h_), c});
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.cell != b.cell ? a.cell < b.cell : a.index < b.index; });
  cells_ = CellMap<Range>(candidates.size());
  by_cell_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i;
    while (j < entries.size() && entries[j].cell == entries[i].cell) by_cell_.push_back(entries[j++].index);
    cells_[entries[i].cell] = Range{i, j};
    i = j;
  }
  occupied_ = cells_.size();
}

std::optional<CandidateGrid::Range> CandidateGrid::find_cell(const Cell& c) const {
  if (!packing_) {
    const Range* r = cells_.find(c);
    return r ? std::optional<Range>(*r) : std::nullopt;
  }
  const Packing& pk = *packing_;
  if (c.x < pk.lo.x || c.x > pk.hi.x || c.y < pk.lo.y || c.y > pk.hi.y || c.z < pk.lo.z || c.z > pk.hi.z)
    return std::nullopt;
  const std::uint64_t k = key_of(c);
  const std::size_t i = first_key_at_least(k);
  if (i == keys_.size() || keys_[i] != k) return std::nullopt;
  return Range{starts_[i], starts_[i + 1]};
}

std::span<const std::size_t> CandidateGrid::neighbourhood_list(const Cell& c) {
  if (const Range* r = memo_.find(c)) return std::span(memo_lists_).subspan(r->begin, r->end - r->begin);
  const std::size_t begin = memo_lists_.size();
  for (const Cell& n : neighbourhood(c)) {
    if (const auto r = find_cell(n))
      memo_lists_.insert(memo_lists_.end(), by_cell_.begin() + static_cast<std::ptrdiff_t>(r->begin),
                         by_cell_.begin() + static_cast<std::ptrdiff_t>(r->end));
  }
  std::sort(memo_lists_.begin() + static_cast<std::ptrdiff_t>(begin), memo_lists_.end());
  memo_[c] = Range{begin, memo_lists_.size()};
  return std::span(memo_lists_).subspan(begin, memo_lists_.size() - begin);
}

namespace {

// The vertices a face holds so far: its ring and what was inserted; a long ring is hashed. The
// inserted list is the caller's, reused from face to face.
class PresentSet {
 public:
  PresentSet(const Ring& ring, std::vector<std::size_t>& added) : ring_(ring), added_(added) {
    added_.clear();
    if (ring.size() > 24) large_.insert(ring.begin(), ring.end());
  }
  [[nodiscard]] bool contains(std::size_t v) const {
    if (!large_.empty()) return large_.contains(v);
    return std::find(ring_.begin(), ring_.end(), v) != ring_.end() ||
           std::find(added_.begin(), added_.end(), v) != added_.end();
  }
  void insert(std::size_t v) {
    if (!large_.empty())
      large_.insert(v);
    else
      added_.push_back(v);
  }

 private:
  const Ring& ring_;
  std::vector<std::size_t>& added_;
  std::unordered_set<std::size_t> large_;
};

// Faces a worker takes at a time, and the most workers the repair uses.
constexpr std::size_t kTJunctionBlock = 4096;
constexpr unsigned kTJunctionThreads = 8;

double cell_size_for(std::span<const Point3> positions, const std::vector<Ring>& faces, std::size_t n, double tol) {
  double sum = 0.0;
  std::size_t edges = 0;
  for (std::size_t f = 0; f < n; ++f) {
    const Ring& r = faces[f];
    for (std::size_t i = 0; i < r.size(); ++i) sum += distance(positions[r[i]], positions[r[(i + 1) % r.size()]]);
    edges += r.size();
  }
  if (edges == 0) return 2.0 * tol;
  const double mean = sum / static_cast<double>(edges);
  if (!std::isfinite(mean)) return 2.0 * tol;
  return std::max(mean, 2.0 * tol);
}

// Trims the per-face lists to their common length (holes to at most it); answers that length.
std::size_t align_face_lists(FaceLists& lists) {
  const std::size_t n = lists.common_len();
  lists.faces.resize(n);
  lists.face_materials.resize(n);
  lists.face_uvs.resize(n);
  if (lists.holes.size() > n) lists.holes.resize(n);
  return n;
}

// The vertices the first `n` faces use, ascending: the only ones that can sit on an edge.
std::vector<std::size_t> used_vertices(std::span<const Point3> positions, const std::vector<Ring>& faces,
                                       std::size_t n) {
  std::vector<bool> used(positions.size(), false);
  for (std::size_t f = 0; f < n; ++f)
    for (std::size_t v : faces[f]) {
      ZUV_INVARIANT(v < positions.size(), "face index outside the positions");
      used[v] = true;
    }
  std::vector<std::size_t> out;
  for (std::size_t v = 0; v < used.size(); ++v)
    if (used[v]) out.push_back(v);
  return out;
}

// What the repair of every face reads: the positions, the grid of the used vertices with its
// cell size, and the tolerance. The grid's neighbourhood memo is shared, under `memo_mutex`.
struct RepairGrid {
  std::span<const Point3> positions;
  CandidateGrid& grid;
  double h;
  double tol;
  std::mutex& memo_mutex;
};

// Buffers one worker reuses from face to face.
struct RepairScratch {
  std::vector<std::size_t> gathered, added;
  std::vector<std::pair<double, std::size_t>> accepted;
  Ring ring;
  std::vector<Uv> new_uvs;
};

// The candidates near a long edge a -> a + d: the neighbourhoods of the cells a walk along it
// visits (merged, ascending, once each, into `gathered`), or every candidate when the walk would
// visit more cells than are occupied.
std::span<const std::size_t> candidates_along(const RepairGrid& g, const Point3& a, const Vec3& d, double len,
                                              std::vector<std::size_t>& gathered) {
  const double steps = std::ceil(len / (g.h - g.tol));
  if (!(std::isfinite(steps) && steps <= static_cast<double>(g.grid.occupied_cells()))) return g.grid.all_candidates();
  const std::size_t walk = std::max<std::size_t>(static_cast<std::size_t>(steps), 1);
  gathered.clear();
  std::optional<Cell> prev;
  std::size_t visited = 0;
  for (std::size_t s = 0; s <= walk; ++s) {
    const double t = static_cast<double>(s) / static_cast<double>(walk);
    const Cell c = cell_of(a + d * t, g.h);
    if (prev && *prev == c) continue;
    prev = c;
    ++visited;
    const std::lock_guard lock(g.memo_mutex);
    auto list = g.grid.neighbourhood_list(c);
    gathered.insert(gathered.end(), list.begin(), list.end());
  }
  if (visited > 1) {
    std::sort(gathered.begin(), gathered.end());
    gathered.erase(std::unique(gathered.begin(), gathered.end()), gathered.end());
  }
  return gathered;
}

// The vertices not yet in the face that lie within tol of the edge a -> b, strictly inside it
// (past tol from either end), into `scratch.accepted` as (parameter, vertex) along the edge;
// equal parameters in ascending index order. Nothing for an edge no longer than tol.
void vertices_on_edge(const RepairGrid& g, const Point3& a, const Point3& b, const PresentSet& present,
                      RepairScratch& scratch) {
  std::vector<std::pair<double, std::size_t>>& accepted = scratch.accepted;
  const double tol = g.tol, h = g.h;
  const Vec3 d = b - a;
  const double len = d.length();
  const double e = d.length_squared();
  accepted.clear();
  const double end_margin = tol / len;
  // Every vertex within tol of the edge lies in the cells of its bounding box grown by tol
  // (by 2·tol here, against rounding); a short edge's box holds few cells, and any superset
  // of the vertices near the edge gives the same insertions.
  auto test = [&](std::size_t c) {
    if (present.contains(c)) return;
    const Point3& p = g.positions[c];
    const double t = (p - a).dot(d) / e;
    if (t <= end_margin || t >= 1.0 - end_margin) return;
    if (distance_squared(p, a + d * t) <= tol * tol) accepted.emplace_back(t, c);
  };
  if (e <= tol * tol) return;
  const double gr = 2.0 * tol;
  const double lo[3] = {(std::min(a.x, b.x) - gr) / h, (std::min(a.y, b.y) - gr) / h, (std::min(a.z, b.z) - gr) / h};
  const double hi[3] = {(std::max(a.x, b.x) + gr) / h, (std::max(a.y, b.y) + gr) / h, (std::max(a.z, b.z) + gr) / h};
  bool small_box = true;
  for (int k = 0; k < 3; ++k)
    small_box =
        small_box && std::fabs(lo[k]) < 1e15 && std::fabs(hi[k]) < 1e15 && std::floor(hi[k]) - std::floor(lo[k]) <= 3.0;
  if (small_box) {
    g.grid.for_each_in_cells(cell_of({std::min(a.x, b.x) - gr, std::min(a.y, b.y) - gr, std::min(a.z, b.z) - gr}, h),
                             cell_of({std::max(a.x, b.x) + gr, std::max(a.y, b.y) + gr, std::max(a.z, b.z) + gr}, h),
                             test);
  } else {
    for (std::size_t c : candidates_along(g, a, d, len, scratch.gathered)) test(c);
  }
  std::sort(accepted.begin(), accepted.end());
}

// Repairs face `f` of `lists`: each edge takes the vertices lying on it, in order along it, with
// texture coordinates interpolated when the face has one per corner. Reads only its own face's
// lists besides the grid, so faces can be repaired in any order and on any thread.
void repair_face(const RepairGrid& g, FaceLists& lists, std::size_t f, RepairScratch& scratch) {
  Ring& ring = scratch.ring;
  std::vector<Uv>& new_uvs = scratch.new_uvs;
  const Ring& r = lists.faces[f];
  const std::vector<Uv>& uvs = lists.face_uvs[f];
  const std::size_t m = r.size();
  const bool use_uv = uvs.size() == m;
  PresentSet present(r, scratch.added);
  ring.clear();
  new_uvs.clear();
  bool grew = false;
  for (std::size_t i = 0; i < m; ++i) {
    ring.push_back(r[i]);
    if (use_uv) new_uvs.push_back(uvs[i]);
    vertices_on_edge(g, g.positions[r[i]], g.positions[r[(i + 1) % m]], present, scratch);
    for (const auto& [t, c] : scratch.accepted) {
      grew = true;
      present.insert(c);
      ring.push_back(c);
      if (use_uv) {
        const Uv& u0 = uvs[i];
        const Uv& u1 = uvs[(i + 1) % m];
        new_uvs.push_back({u0.u + t * (u1.u - u0.u), u0.v + t * (u1.v - u0.v)});
      }
    }
  }
  // A face without insertions keeps its lists as they are (the rebuilt ring equals it).
  if (!use_uv) lists.face_uvs[f].clear();
  if (!grew) return;
  lists.faces[f] = ring;
  if (use_uv) lists.face_uvs[f] = new_uvs;
}

// Calls `repair(f, scratch)` for every face below `n`: on this thread for a small input, else in
// blocks of faces taken by worker threads, each with scratch of its own.
template <class Repair>
void repair_faces_in_blocks(std::size_t n, const Repair& repair) {
  const unsigned workers = n < kTJunctionBlock * 4 ? 1u : std::min(kernel::usable_cores(), kTJunctionThreads);
  if (workers == 1) {
    RepairScratch scratch;
    for (std::size_t f = 0; f < n; ++f) repair(f, scratch);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    RepairScratch scratch;
    for (;;) {
      const std::size_t first = next.fetch_add(kTJunctionBlock, std::memory_order_relaxed);
      if (first >= n) return;
      for (std::size_t f = first; f < std::min(n, first + kTJunctionBlock); ++f) repair(f, scratch);
    }
  };
  kernel::run_workers(workers, [&](unsigned) { work(); });
}

}  // namespace

FaceLists split_t_junctions_impl(std::span<const Point3> positions, const FaceLists& in, double tol) {
  FaceLists out = in;
  split_t_junctions_in_place(positions, out, tol);
  return out;
}

void split_t_junctions_in_place(std::span<const Point3> positions, FaceLists& lists, double tol) {
  tol = std::max(tol, 1e-9);
  const std::size_t n = align_face_lists(lists);
  const double h = cell_size_for(positions, lists.faces, n, tol);
  // The used-vertex list lives only as long as the grid takes to copy it.
  CandidateGrid grid(positions, used_vertices(positions, lists.faces, n), h);
  // Faces are repaired independently (each reads its own ring, the positions and the grid), so
  // blocks of faces go to worker threads; the result does not depend on who repaired what.
  std::mutex memo_mutex;
  const RepairGrid g{positions, grid, h, tol, memo_mutex};
  repair_faces_in_blocks(n, [&](std::size_t f, RepairScratch& scratch) { repair_face(g, lists, f, scratch); });
}

}  // namespace zuv::mesh_heal
