// The T-junction repair's candidate search against the hash grid it replaced, kept here as the
// reference: the same insertions, in the same order, on meshes whose T-junctions sit on cell
// borders, with repeated vertices and faces, near misses, tiny and huge coordinates, and cells
// too far apart to pack.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <unordered_set>

#include "mesh_heal/cell.hpp"
#include "mesh_heal/t_junction.hpp"
#include "heal_helpers.hpp"

namespace zuv::mesh_heal {
namespace {

// The hash grid: every occupied cell in a table, looked up cell by cell.
class ReferenceGrid {
 public:
  ReferenceGrid(std::span<const Point3> positions, std::span<const std::size_t> candidates, double h)
      : all_(candidates.begin(), candidates.end()), cells_(candidates.size()) {
    struct Entry {
      Cell cell;
      std::size_t index;
    };
    std::vector<Entry> entries;
    for (std::size_t c : candidates) entries.push_back({cell_of(positions[c], h), c});
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.cell != b.cell ? a.cell < b.cell : a.index < b.index; });
    for (std::size_t i = 0; i < entries.size();) {
      std::size_t j = i;
      while (j < entries.size() && entries[j].cell == entries[i].cell) by_cell_.push_back(entries[j++].index);
      cells_[entries[i].cell] = Range{i, j};
      i = j;
    }
  }
  std::size_t occupied_cells() const { return cells_.size(); }
  std::span<const std::size_t> all_candidates() const { return all_; }
  std::vector<std::size_t> neighbourhood_list(const Cell& c) const {
    std::vector<std::size_t> out;
    for (const Cell& n : neighbourhood(c))
      if (const Range* r = cells_.find(n))
        out.insert(out.end(), by_cell_.begin() + r->begin, by_cell_.begin() + r->end);
    std::sort(out.begin(), out.end());
    return out;
  }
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
  std::vector<std::size_t> all_, by_cell_;
  CellMap<Range> cells_;
};

// The mean edge length of the rings, the grid's cell size; NaN without edges.
double mean_edge(std::span<const Point3> positions, const std::vector<Ring>& faces) {
  double sum = 0.0;
  std::size_t edges = 0;
  for (const Ring& r : faces) {
    for (std::size_t i = 0; i < r.size(); ++i) sum += distance(positions[r[i]], positions[r[(i + 1) % r.size()]]);
    edges += r.size();
  }
  return edges == 0 ? std::nan("") : sum / static_cast<double>(edges);
}

// The repair as it was, on one thread (faces are repaired independently).
FaceLists reference_split(std::span<const Point3> positions, FaceLists lists, double tol) {
  tol = std::max(tol, 1e-9);
  const std::size_t n = lists.common_len();
  lists.faces.resize(n);
  lists.face_materials.resize(n);
  lists.face_uvs.resize(n);
  lists.holes.resize(n);
  std::vector<std::size_t> candidates;
  std::vector<bool> used(positions.size(), false);
  for (std::size_t f = 0; f < n; ++f)
    for (std::size_t v : lists.faces[f]) used[v] = true;
  for (std::size_t v = 0; v < used.size(); ++v)
    if (used[v]) candidates.push_back(v);
  const double mean = mean_edge(positions, lists.faces);
  const double h = std::isfinite(mean) ? std::max(mean, 2.0 * tol) : 2.0 * tol;
  const ReferenceGrid grid(positions, candidates, h);
  for (std::size_t f = 0; f < n; ++f) {
    const Ring r = lists.faces[f];
    const std::vector<Uv> uvs = lists.face_uvs[f];
    const std::size_t m = r.size();
    const bool use_uv = uvs.size() == m;
    std::unordered_set<std::size_t> present(r.begin(), r.end());
    Ring ring;
    std::vector<Uv> new_uvs;
    bool grew = false;
    for (std::size_t i = 0; i < m; ++i) {
      const Point3& a = positions[r[i]];
      const Point3& b = positions[r[(i + 1) % m]];
      ring.push_back(r[i]);
      if (use_uv) new_uvs.push_back(uvs[i]);
      const Vec3 d = b - a;
      const double len = d.length();
      const double e = d.length_squared();
      std::vector<std::pair<double, std::size_t>> accepted;
      const double end_margin = tol / len;
      auto test = [&](std::size_t c) {
        if (present.contains(c)) return;
        const Point3& p = positions[c];
        const double t = (p - a).dot(d) / e;
        if (t <= end_margin || t >= 1.0 - end_margin) return;
        if (distance_squared(p, a + d * t) <= tol * tol) accepted.emplace_back(t, c);
      };
      if (!(e <= tol * tol)) {
        const double g = 2.0 * tol;
        const double lo[3] = {(std::min(a.x, b.x) - g) / h, (std::min(a.y, b.y) - g) / h, (std::min(a.z, b.z) - g) / h};
        const double hi[3] = {(std::max(a.x, b.x) + g) / h, (std::max(a.y, b.y) + g) / h, (std::max(a.z, b.z) + g) / h};
        bool small_box = true;
        for (int k = 0; k < 3; ++k)
          small_box = small_box && std::fabs(lo[k]) < 1e15 && std::fabs(hi[k]) < 1e15 &&
                      std::floor(hi[k]) - std::floor(lo[k]) <= 3.0;
        if (small_box) {
          grid.for_each_in_cells(cell_of({std::min(a.x, b.x) - g, std::min(a.y, b.y) - g, std::min(a.z, b.z) - g}, h),
                                 cell_of({std::max(a.x, b.x) + g, std::max(a.y, b.y) + g, std::max(a.z, b.z) + g}, h),
                                 test);
        } else {
          const double steps = std::ceil(len / (h - tol));
          std::vector<std::size_t> pool;
          if (std::isfinite(steps) && steps <= static_cast<double>(grid.occupied_cells())) {
            const std::size_t walk = std::max<std::size_t>(static_cast<std::size_t>(steps), 1);
            std::optional<Cell> prev;
            for (std::size_t s = 0; s <= walk; ++s) {
              const Cell c = cell_of(a + d * (static_cast<double>(s) / static_cast<double>(walk)), h);
              if (prev && *prev == c) continue;
              prev = c;
              const auto list = grid.neighbourhood_list(c);
              pool.insert(pool.end(), list.begin(), list.end());
            }
            std::sort(pool.begin(), pool.end());
            pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
          } else {
            pool.assign(grid.all_candidates().begin(), grid.all_candidates().end());
          }
          for (std::size_t c : pool) test(c);
        }
        std::sort(accepted.begin(), accepted.end());
      }
      for (const auto& [t, c] : accepted) {
        grew = true;
        present.insert(c);
        ring.push_back(c);
        if (use_uv)
          new_uvs.push_back(
              {uvs[i].u + t * (uvs[(i + 1) % m].u - uvs[i].u), uvs[i].v + t * (uvs[(i + 1) % m].v - uvs[i].v)});
      }
    }
    if (!use_uv) lists.face_uvs[f].clear();
    if (!grew) continue;
    lists.faces[f] = ring;
    if (use_uv) lists.face_uvs[f] = new_uvs;
  }
  return lists;
}

// A grid of nx × ny squares of side `s` from `origin` in the plane z = origin.z + tilt·x, each
// even column's square two triangles, each odd column's a fan from the midpoint of its left edge
// (a T-junction against the even column's triangle); coordinates along the faces.
struct Sheet {
  std::vector<Point3> pos;
  FaceLists lists;
};
Sheet t_sheet(std::size_t nx, std::size_t ny, double s, Point3 origin, double tilt) {
  Sheet out;
  auto point = [&](double i, double j) { return Point3{origin.x + i * s, origin.y + j * s, origin.z + tilt * i * s}; };
  for (std::size_t i = 0; i <= nx; ++i)
    for (std::size_t j = 0; j <= ny; ++j) out.pos.push_back(point(double(i), double(j)));
  auto at = [&](std::size_t i, std::size_t j) { return i * (ny + 1) + j; };
  std::vector<Ring> faces;
  for (std::size_t i = 0; i < nx; ++i)
    for (std::size_t j = 0; j < ny; ++j) {
      const std::size_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      if (i % 2 == 0) {
        faces.push_back({a, b, c});
        faces.push_back({a, c, d});
      } else {
        const std::size_t m = out.pos.size();
        out.pos.push_back(point(double(i), double(j) + 0.5));
        faces.push_back({m, a, b});
        faces.push_back({m, b, c});
        faces.push_back({m, c, d});
      }
    }
  out.lists = plain_faces(std::move(faces));
  for (std::size_t f = 0; f < out.lists.faces.size(); f += 3) {
    std::vector<Uv>& uv = out.lists.face_uvs[f];
    for (std::size_t v : out.lists.faces[f]) uv.push_back({out.pos[v].x, out.pos[v].y});
  }
  return out;
}

TEST(TJunctionSearch, SameInsertionsAsTheHashGrid) {
  struct Case {
    const char* name;
    std::size_t nx, ny;
    double side;
    Point3 origin;
    double tilt, tol;
    bool far;  // with a triangle so far away that the cells do not pack
    // Moved, once built, so that the T-junction of the first odd column's first square lies
    // on a corner of the grid's cells (to within rounding).
    bool on_corner = false;
  };
  const Case cases[] = {
      {"unit squares", 24, 24, 1.0, {0, 0, 0}, 0.0, 1e-6, false},
      {"a T-junction on a cell corner", 24, 24, 1.0, {0, 0, 0}, 0.0, 1e-6, false, true},
      {"a tilted T-junction on a cell corner", 24, 24, 0.25, {0, 0, 0}, 0.5, 1e-6, false, true},
      {"negative cells", 24, 24, 1.0, {-12, -7, -3}, 0.0, 1e-6, false},
      {"tilted", 24, 24, 0.25, {3, 3, 3}, 0.5, 1e-6, false},
      {"tiny", 16, 16, 1e-7, {1e-6, 2e-6, 0}, 0.3, 1e-9, false},
      {"far from the origin", 16, 16, 1e-3, {1e8, -1e8, 5e7}, 0.0, 1e-9, false},
      {"tolerance as wide as a cell", 12, 12, 1.0, {0, 0, 0}, 0.0, 0.6, false},
      {"cells too far apart to pack", 24, 24, 1.0, {0, 0, 0}, 0.0, 1e-6, true},
      {"past the worker threshold", 128, 80, 1.0, {0.5, 0.5, 0}, 0.1, 1e-6, false},
  };
  std::mt19937_64 rng(7);
  for (const Case& c : cases) {
    Sheet sheet = t_sheet(c.nx, c.ny, c.side, c.origin, c.tilt);
    const std::size_t base = sheet.pos.size();
    // Repeats: every tenth vertex again under a new index, in a face of its own, and a
    // repeated face; near misses: points just inside and outside tol of an edge's middle and
    // within tol of its end.
    std::uniform_int_distribution<std::size_t> pick(0, base - 1);
    for (std::size_t v = 0; v < base; v += 10) {
      const std::size_t k = sheet.pos.size();
      sheet.pos.push_back(sheet.pos[v]);
      sheet.pos.push_back({sheet.pos[v].x, sheet.pos[v].y + c.side * 0.25, sheet.pos[v].z});
      sheet.pos.push_back({sheet.pos[v].x + c.side * 0.25, sheet.pos[v].y, sheet.pos[v].z});
      sheet.lists.push_from(plain_faces({{k, k + 2, k + 1}}), 0);
    }
    sheet.lists.push_from(FaceLists(sheet.lists), 5);
    for (int k = 0; k < 40; ++k) {
      const Point3 a = sheet.pos[pick(rng)];
      const Point3 b = {a.x, a.y + c.side, a.z};
      const double off[] = {0.999 * c.tol, 1.001 * c.tol};
      const std::size_t first = sheet.pos.size();
      sheet.pos.push_back({a.x + off[k % 2], (a.y + b.y) / 2, a.z});
      sheet.pos.push_back({a.x, b.y - 0.5 * c.tol, a.z});
      sheet.pos.push_back({a.x - c.side * 0.5, (a.y + b.y) / 2, a.z});
      sheet.lists.push_from(plain_faces({{first, first + 2, first + 1}}), 0);
    }
    if (c.far) {
      const std::size_t k = sheet.pos.size();
      sheet.pos.insert(sheet.pos.end(), {{1e20, 1e20, 1e20}, {1e20 + 1e6, 1e20, 1e20}, {1e20, 1e20 + 1e6, 1e20}});
      sheet.lists.push_from(plain_faces({{k, k + 1, k + 2}}), 0);
    }
    if (c.on_corner) {
      const double h = mean_edge(sheet.pos, sheet.lists.faces);
      const Point3 t = sheet.pos[(c.nx + 1) * (c.ny + 1)];  // the first midpoint
      const Vec3 shift{3 * h - t.x, 2 * h - t.y, -5 * h - t.z};
      for (Point3& p : sheet.pos) p = p + shift;
    }
    const FaceLists want = reference_split(sheet.pos, sheet.lists, c.tol);
    const FaceLists got = split_t_junctions_impl(sheet.pos, sheet.lists, c.tol);
    EXPECT_EQ(got.faces, want.faces) << c.name;
    EXPECT_EQ(got.face_uvs, want.face_uvs) << c.name;
    std::size_t grown = 0;
    for (std::size_t f = 0; f < want.faces.size(); ++f) grown += want.faces[f].size() > sheet.lists.faces[f].size();
    EXPECT_GT(grown, 0u) << c.name;  // the case has T-junctions to find

    std::vector<std::size_t> all(sheet.pos.size());
    for (std::size_t v = 0; v < all.size(); ++v) all[v] = v;
    EXPECT_EQ(CandidateGrid(sheet.pos, all, c.side).packed(), !c.far) << c.name;
  }
}

// A cell look-up and a neighbourhood list answer as the table did, on random points whose
// occupied cells are sparse (most queried cells empty, keys far apart in the packing).
TEST(TJunctionSearch, CellQueriesMatchTheTable) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> coord(-40.0, 40.0);
  std::vector<Point3> pos;
  for (int i = 0; i < 3000; ++i) pos.push_back({coord(rng), coord(rng) * 0.1, std::floor(coord(rng))});
  pos.push_back(pos[17]);  // a repeat
  std::vector<std::size_t> all(pos.size());
  for (std::size_t v = 0; v < all.size(); ++v) all[v] = v;
  const double h = 1.0;
  CandidateGrid grid(pos, all, h);
  const ReferenceGrid ref(pos, all, h);
  ASSERT_TRUE(grid.packed());
  EXPECT_EQ(grid.occupied_cells(), ref.occupied_cells());
  std::uniform_int_distribution<std::int64_t> cell(-45, 45);
  for (int q = 0; q < 2000; ++q) {
    const Cell lo{cell(rng), cell(rng) / 8, cell(rng)};
    const Cell hi{lo.x + q % 4, lo.y + q % 3, lo.z + q % 4};
    std::vector<std::size_t> got, want;
    grid.for_each_in_cells(lo, hi, [&](std::size_t v) { got.push_back(v); });
    ref.for_each_in_cells(lo, hi, [&](std::size_t v) { want.push_back(v); });
    ASSERT_EQ(got, want) << q;
    const auto list = grid.neighbourhood_list(lo);
    ASSERT_EQ(std::vector<std::size_t>(list.begin(), list.end()), ref.neighbourhood_list(lo)) << q;
  }
}

}  // namespace
}  // namespace zuv::mesh_heal
