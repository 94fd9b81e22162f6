// T-junction repair over a memoised uniform grid of the ring vertices.
#include "mesh_heal/t_junction.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "kernel/base/error.hpp"

namespace zuv::mesh_heal {

CandidateGrid::CandidateGrid(std::span<const Point3> positions, std::span<const std::size_t> candidates, double h)
    : h_(h), all_(candidates.begin(), candidates.end()), cells_(candidates.size()), memo_(candidates.size()) {
  struct Entry {
    Cell cell;
    std::size_t index;
  };
  std::vector<Entry> entries;
  entries.reserve(candidates.size());
  for (std::size_t c : candidates) entries.push_back({cell_of(positions[c], h), c});
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.cell != b.cell ? a.cell < b.cell : a.index < b.index; });
  by_cell_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i;
    while (j < entries.size() && entries[j].cell == entries[i].cell) by_cell_.push_back(entries[j++].index);
    cells_[entries[i].cell] = Range{i, j};
    i = j;
  }
}

std::span<const std::size_t> CandidateGrid::neighbourhood_list(const Cell& c) {
  if (const Range* r = memo_.find(c)) return std::span(memo_lists_).subspan(r->begin, r->end - r->begin);
  const std::size_t begin = memo_lists_.size();
  for (const Cell& n : neighbourhood(c)) {
    if (const Range* r = cells_.find(n))
      memo_lists_.insert(memo_lists_.end(), by_cell_.begin() + static_cast<std::ptrdiff_t>(r->begin),
                         by_cell_.begin() + static_cast<std::ptrdiff_t>(r->end));
  }
  std::sort(memo_lists_.begin() + static_cast<std::ptrdiff_t>(begin), memo_lists_.end());
  memo_[c] = Range{begin, memo_lists_.size()};
  return std::span(memo_lists_).subspan(begin, memo_lists_.size() - begin);
}

namespace {

// The vertices a face holds so far: a short ring is scanned, a long one hashed.
class PresentSet {
 public:
  explicit PresentSet(const Ring& ring) : small_(ring) {
    if (ring.size() > 24) large_.insert(ring.begin(), ring.end());
  }
  [[nodiscard]] bool contains(std::size_t v) const {
    if (!large_.empty()) return large_.contains(v);
    return std::find(small_.begin(), small_.end(), v) != small_.end();
  }
  void insert(std::size_t v) {
    if (!large_.empty())
      large_.insert(v);
    else
      small_.push_back(v);
  }

 private:
  std::vector<std::size_t> small_;
  std::unordered_set<std::size_t> large_;
};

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

}  // namespace

FaceLists split_t_junctions_impl(std::span<const Point3> positions, const FaceLists& in, double tol) {
  tol = std::max(tol, 1e-9);
  const std::size_t n = in.common_len();
  std::vector<std::size_t> candidates;
  {
    std::vector<bool> used(positions.size(), false);
    for (std::size_t f = 0; f < n; ++f)
      for (std::size_t v : in.faces[f]) {
        ZUV_INVARIANT(v < positions.size(), "face index outside the positions");
        used[v] = true;
      }
    for (std::size_t v = 0; v < used.size(); ++v)
      if (used[v]) candidates.push_back(v);
  }
  const double h = cell_size_for(positions, in.faces, n, tol);
  CandidateGrid grid(positions, candidates, h);

  FaceLists out;
  out.reserve(n);
  std::vector<std::size_t> gathered;
  std::vector<std::pair<double, std::size_t>> accepted;
  for (std::size_t f = 0; f < n; ++f) {
    const Ring& r = in.faces[f];
    const std::vector<Uv>& uvs = in.face_uvs[f];
    const std::size_t m = r.size();
    const bool use_uv = uvs.size() == m;
    PresentSet present(r);
    Ring ring;
    std::vector<Uv> new_uvs;
    ring.reserve(m);
    for (std::size_t i = 0; i < m; ++i) {
      const Point3& a = positions[r[i]];
      const Point3& b = positions[r[(i + 1) % m]];
      ring.push_back(r[i]);
      if (use_uv) new_uvs.push_back(uvs[i]);

      const Vec3 d = b - a;
      const double len = d.length();
      const double steps = std::ceil(len / (h - tol));
      std::span<const std::size_t> pool;
      if (std::isfinite(steps) && steps <= static_cast<double>(grid.occupied_cells())) {
        const std::size_t walk = std::max<std::size_t>(static_cast<std::size_t>(steps), 1);
        gathered.clear();
        std::optional<Cell> prev;
        std::size_t visited = 0;
        for (std::size_t s = 0; s <= walk; ++s) {
          const double t = static_cast<double>(s) / static_cast<double>(walk);
          const Cell c = cell_of(a + d * t, h);
          if (prev && *prev == c) continue;
          prev = c;
          ++visited;
          auto list = grid.neighbourhood_list(c);
          gathered.insert(gathered.end(), list.begin(), list.end());
        }
        if (visited > 1) {
          std::sort(gathered.begin(), gathered.end());
          gathered.erase(std::unique(gathered.begin(), gathered.end()), gathered.end());
        }
        pool = gathered;
      } else {
        pool = grid.all_candidates();
      }

      accepted.clear();
      const double e = d.length_squared();
      if (!(e <= tol * tol)) {
        const double end_margin = tol / len;
        for (std::size_t c : pool) {
          if (present.contains(c)) continue;
          const Point3& p = positions[c];
          const double t = (p - a).dot(d) / e;
          if (t <= end_margin || t >= 1.0 - end_margin) continue;
          if (distance_squared(p, a + d * t) <= tol * tol) accepted.emplace_back(t, c);
        }
        // Equal parameters keep ascending index order.
        std::stable_sort(accepted.begin(), accepted.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
      }
      for (const auto& [t, c] : accepted) {
        present.insert(c);
        ring.push_back(c);
        if (use_uv) {
          const Uv& u0 = uvs[i];
          const Uv& u1 = uvs[(i + 1) % m];
          new_uvs.push_back({u0.u + t * (u1.u - u0.u), u0.v + t * (u1.v - u0.v)});
        }
      }
    }
    out.faces.push_back(std::move(ring));
    out.face_materials.push_back(in.face_materials[f]);
    out.face_uvs.push_back(use_uv ? std::move(new_uvs) : std::vector<Uv>{});
    out.holes.push_back(in.holes_of(f));
  }
  return out;
}

}  // namespace zuv::mesh_heal
