// Hidden-line drawings.
#include "hlr/line_drawing.hpp"

#include "hlr/drawer.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <thread>

#include "kernel/base/parallel_for.hpp"

namespace zuv::hlr {

using kernel::Point3;
using kernel::Vec3;

namespace {

/// Key of a mesh side: the float bit patterns of both ends, the smaller triple first.
using SideKey = std::array<std::uint32_t, 6>;
struct Facing {
  bool front = false;
  bool back = false;
};

SideKey side_key(const float* p, const float* q) {
  std::array<std::uint32_t, 3> a{std::bit_cast<std::uint32_t>(p[0]), std::bit_cast<std::uint32_t>(p[1]),
                                 std::bit_cast<std::uint32_t>(p[2])};
  std::array<std::uint32_t, 3> b{std::bit_cast<std::uint32_t>(q[0]), std::bit_cast<std::uint32_t>(q[1]),
                                 std::bit_cast<std::uint32_t>(q[2])};
  if (b < a) std::swap(a, b);
  return {a[0], a[1], a[2], b[0], b[1], b[2]};
}

Point3 to_world(const kernel::Transform& t, const float* p) {
  return t.apply_point(Point3{static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])});
}

Point3 lerp(const Point3& p, const Point3& q, double t) { return p + (q - p) * t; }

constexpr std::size_t kWideCells = 64;          // cells above which an occluder is kept as a rectangle
constexpr std::size_t kTrisPerTask = 16384;     // occluders projected by one task
constexpr std::size_t kLinesPerTask = 64;       // lines resolved by one task
constexpr std::size_t kOccsPerGridTask = 8192;  // fewest occluders one task of the grid takes

/// The threads a drawing runs on: `threads`, or the cores this process may use for 0.
unsigned drawing_threads(unsigned threads) { return threads != 0 ? threads : std::min(kernel::usable_cores(), 16u); }

struct Bounds2 {
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
  void grow(double x, double y) {
    lo_x = std::min(lo_x, x);
    lo_y = std::min(lo_y, y);
    hi_x = std::max(hi_x, x);
    hi_y = std::max(hi_y, y);
  }
  void merge(const Bounds2& b) {
    lo_x = std::min(lo_x, b.lo_x);
    lo_y = std::min(lo_y, b.lo_y);
    hi_x = std::max(hi_x, b.hi_x);
    hi_y = std::max(hi_y, b.hi_y);
  }
};

/// Twice the signed view-plane area of projected corners.
double twice_area(const std::array<Projected, 3>& p) {
  return (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
}

/// The occluder of world triangle `t` with usable projected corners `p`; false, leaving `o` as it
/// is, when its view-plane area is below `min_area`.
bool make_occluder(const Tri& t, const std::array<Projected, 3>& p, double min_area, Occ& o) {
  const double x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y, x2 = p[2].x, y2 = p[2].y;
  const double area2 = twice_area(p);
  if (!(std::abs(area2) * 0.5 >= min_area)) return false;
  o.c = {x0, y0, x1, y1, x2, y2};
  const double w0 = p[0].w, w1 = p[1].w, w2 = p[2].w;
  o.pa = ((y2 - y0) * (w1 - w0) - (y1 - y0) * (w2 - w0)) / area2;
  o.pb = ((x1 - x0) * (w2 - w0) - (x2 - x0) * (w1 - w0)) / area2;
  o.pc = w0 - o.pa * x0 - o.pb * y0;
  o.normal = tri_normal(t);
  o.offset = o.normal.dot(t[0] - Point3{0, 0, 0});
  o.normal_len = o.normal.length();
  o.sign = area2 >= 0 ? 1.0 : -1.0;
  // The plane evaluated anywhere on the triangle (or a rounding step outside it) stays above its
  // lowest corner less a slack far wider than the evaluation's rounding; a sliver's steep plane
  // gets a wide slack and is simply never skipped.
  const double span_x = std::max(std::abs(o.min_x()), std::abs(o.max_x()));
  const double span_y = std::max(std::abs(o.min_y()), std::abs(o.max_y()));
  const double slack = 1e-9 * (std::abs(o.pc) + std::abs(o.pa) * span_x + std::abs(o.pb) * span_y +
                               std::max({std::abs(w0), std::abs(w1), std::abs(w2)}));
  o.reach = std::min({w0, w1, w2}) - slack;
  return true;
}

}  // namespace

Projected Drawer::project(const Point3& p) const {
  const auto v = frame_.view(p);
  Projected out;
  out.z = v[2];
  if (!frame_.perspective) {
    out.x = v[0];
    out.y = v[1];
    out.w = v[2];
    return out;
  }
  out.usable = v[2] > frame_.d * 0.001;
  out.x = v[0] * frame_.d / v[2];
  out.y = v[1] * frame_.d / v[2];
  out.w = -frame_.d / v[2];
  return out;
}

void Drawer::section_triangle(const Tri& t, std::uint64_t id, std::vector<Tri>& tris,
                              std::vector<Candidate>& section_lines) const {
  if (!options_.section) {
    tris.push_back(t);
    return;
  }
  const SectionCut& cut = *options_.section;
  std::array<double, 3> s{};
  for (int i = 0; i < 3; ++i) s[i] = cut.normal.dot(t[i] - cut.point);
  if (s[0] > 0 && s[1] > 0 && s[2] > 0) return;
  if (s[0] <= 0 && s[1] <= 0 && s[2] <= 0) {
    tris.push_back(t);
    return;
  }
  std::array<Point3, 4> kept{};
  std::array<Point3, 2> crossings{};
  int n = 0, m = 0;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    if (s[i] <= 0 && n < 4) kept[n++] = t[i];
    if ((s[i] > 0) != (s[j] > 0)) {
      const Point3 x = lerp(t[i], t[j], s[i] / (s[i] - s[j]));
      if (n < 4) kept[n++] = x;
      if (m < 2) crossings[m] = x;
      ++m;
    }
  }
  if (n == 3) tris.push_back({kept[0], kept[1], kept[2]});
  if (n == 4) {
    tris.push_back({kept[0], kept[1], kept[2]});
    tris.push_back({kept[0], kept[2], kept[3]});
  }
  if (m == 2) section_lines.push_back({crossings[0], crossings[1], id, LineClass::Section});
}

bool Drawer::TriSource::get(std::size_t i, Tri& t) const {
  if (mesh == nullptr) {
    t = tris[i];
    return true;
  }
  const std::size_t nv = mesh->vertex_count();
  const std::uint32_t* ix = &mesh->indices[3 * i];
  if (ix[0] >= nv || ix[1] >= nv || ix[2] >= nv) return false;  // a malformed mesh hides nothing
  const float* pos = mesh->positions.data();
  t = {to_world(transform, pos + 3 * ix[0]), to_world(transform, pos + 3 * ix[1]),
       to_world(transform, pos + 3 * ix[2])};
  return true;
}

Drawer::ItemParts Drawer::item_parts(const RenderItem& item) const {
  const tessellate::RenderMesh& mesh = *item.mesh;
  const float* pos = mesh.positions.data();
  const std::size_t nt = mesh.triangle_count();
  ItemParts parts;
  parts.tris.mesh = &mesh;
  parts.tris.transform = item.transform;

  // Which way the triangles on each side of a soft edge face: the soft edges' sides, sorted, each
  // with the facings of the triangles that have it as a side.
  std::vector<std::pair<SideKey, Facing>> sides;
  if (!mesh.soft_edges.empty() && nt > 0) {
    sides.reserve(mesh.soft_edges.size() / 6);
    for (std::size_t i = 0; i + 6 <= mesh.soft_edges.size(); i += 6)
      sides.push_back({side_key(&mesh.soft_edges[i], &mesh.soft_edges[i + 3]), Facing{}});
    std::ranges::sort(sides, {}, &std::pair<SideKey, Facing>::first);
    const auto [last, stop] = std::ranges::unique(sides, {}, &std::pair<SideKey, Facing>::first);
    sides.erase(last, stop);
    Tri tri;
    for (std::size_t t = 0; t < nt; ++t) {
      if (!parts.tris.get(t, tri)) continue;
      const std::uint32_t* ix = &mesh.indices[3 * t];
      std::array<Facing*, 3> found{};
      bool any = false;
      for (int i = 0; i < 3; ++i) {
        const SideKey key = side_key(pos + 3 * ix[i], pos + 3 * ix[(i + 1) % 3]);
        const auto it = std::ranges::lower_bound(sides, key, {}, &std::pair<SideKey, Facing>::first);
        if (it != sides.end() && it->first == key) {
          found[i] = &it->second;
          any = true;
        }
      }
      if (!any) continue;
      const Vec3 v = frame_.perspective
                         ? Point3{(tri[0].x + tri[1].x + tri[2].x) / 3, (tri[0].y + tri[1].y + tri[2].y) / 3,
                                  (tri[0].z + tri[1].z + tri[2].z) / 3} -
                               frame_.eye
                         : frame_.f;
      const bool front = tri_normal(tri).dot(v) < 0;
      for (Facing* f : found)
        if (f != nullptr) (front ? f->front : f->back) = true;
    }
  }

  for (std::size_t i = 0; i + 6 <= mesh.edges.size(); i += 6)
    parts.candidates.push_back({to_world(item.transform, &mesh.edges[i]), to_world(item.transform, &mesh.edges[i + 3]),
                                item.id, LineClass::Hard});
  for (std::size_t i = 0; i + 6 <= mesh.soft_edges.size(); i += 6) {
    const float* p = &mesh.soft_edges[i];
    const SideKey key = side_key(p, p + 3);
    const auto it = std::ranges::lower_bound(sides, key, {}, &std::pair<SideKey, Facing>::first);
    LineClass cls = LineClass::Soft;
    if (it != sides.end() && it->first == key && it->second.front && it->second.back)
      cls = LineClass::Silhouette;
    else if (!options_.include_soft)
      continue;
    parts.candidates.push_back({to_world(item.transform, p), to_world(item.transform, p + 3), item.id, cls});
  }
  if (!options_.section) return parts;
  std::vector<Candidate> section_lines;
  TriSource cut;
  Tri t;
  for (std::size_t i = 0; i < nt; ++i)
    if (parts.tris.get(i, t)) section_triangle(t, item.id, cut.tris, section_lines);
  parts.tris = std::move(cut);
  parts.candidates.insert(parts.candidates.end(), section_lines.begin(), section_lines.end());
  return parts;
}

void Drawer::append(ItemParts&& parts) {
  candidates_.insert(candidates_.end(), parts.candidates.begin(), parts.candidates.end());
  if (parts.tris.size() != 0) tri_blocks_.push_back(std::move(parts.tris));
}

void Drawer::add_item(const RenderItem& item) { append(item_parts(item)); }

void Drawer::add_items(const std::vector<RenderItem>& items, unsigned threads) {
  std::vector<ItemParts> parts(items.size());
  kernel::parallel_for(items.size(), threads, [&](std::size_t i) {
    if (items[i].mesh) parts[i] = item_parts(items[i]);
  });
  // Each item's lines are copied to their place in item order by the worker threads.
  std::vector<std::size_t> at(items.size() + 1, candidates_.size());
  for (std::size_t i = 0; i < items.size(); ++i) at[i + 1] = at[i] + parts[i].candidates.size();
  candidates_.resize(at.back());
  kernel::parallel_for(items.size(), threads, [&](std::size_t i) {
    std::ranges::copy(parts[i].candidates, candidates_.begin() + static_cast<std::ptrdiff_t>(at[i]));
    parts[i].candidates = std::vector<Candidate>();
  });
  for (ItemParts& p : parts)
    if (p.tris.size() != 0) tri_blocks_.push_back(std::move(p.tris));
}

bool Drawer::clip_to_section(Candidate& c) const {
  if (!options_.section || c.cls == LineClass::Section) return true;
  const SectionCut& cut = *options_.section;
  const double sa = cut.normal.dot(c.a - cut.point);
  const double sb = cut.normal.dot(c.b - cut.point);
  if (sa > 0 && sb > 0) return false;
  if (sa > 0)
    c.a = lerp(c.a, c.b, sa / (sa - sb));
  else if (sb > 0)
    c.b = lerp(c.b, c.a, sb / (sb - sa));
  return true;
}

void Drawer::build_occluders(unsigned threads) {
  // Three passes over tasks of triangles: the view-plane box of every usable corner (with the
  // lines' ends, for the extent), the occluders each task keeps, and the occluders written at
  // their places in triangle order. Only the per-task boxes and counts are held between them.
  struct Run {
    const TriSource* source;
    std::size_t begin, end;
  };
  std::vector<Run> runs;
  for (const TriSource& block : tri_blocks_)
    for (std::size_t at = 0; at < block.size(); at += kTrisPerTask)
      runs.push_back({&block, at, std::min(block.size(), at + kTrisPerTask)});
  const std::size_t tasks = runs.size();
  // Calls `fn(t, p)` for each triangle `t` of a run whose corners `p` all project usably.
  const auto each_usable = [&](const Run& run, const auto& fn) {
    Tri t;
    std::array<Projected, 3> p;
    for (std::size_t i = run.begin; i < run.end; ++i) {
      if (!run.source->get(i, t)) continue;
      p = {project(t[0]), project(t[1]), project(t[2])};
      if (p[0].usable && p[1].usable && p[2].usable) fn(t, p);
    }
  };
  // Each task's usable triangles: how many, and the least of their areas as the occluder test
  // works them out (or that one is NaN).
  struct Tally {
    std::size_t usable = 0;
    double least = std::numeric_limits<double>::infinity();
    bool nan = false;
  };
  std::vector<Bounds2> boxes(tasks);
  std::vector<Tally> tallies(tasks);
  kernel::parallel_for(tasks, threads, [&](std::size_t task) {
    Tally& tally = tallies[task];
    each_usable(runs[task], [&](const Tri&, const std::array<Projected, 3>& p) {
      for (const Projected& q : p) boxes[task].grow(q.x, q.y);
      const double area = std::abs(twice_area(p)) * 0.5;
      ++tally.usable;
      tally.least = std::min(tally.least, area);
      tally.nan = tally.nan || std::isnan(area);
    });
  });
  const std::size_t line_tasks = (candidates_.size() + kTrisPerTask - 1) / kTrisPerTask;
  std::vector<Bounds2> line_boxes(line_tasks);
  kernel::parallel_for(line_tasks, threads, [&](std::size_t task) {
    const std::size_t end = std::min(candidates_.size(), (task + 1) * kTrisPerTask);
    for (std::size_t i = task * kTrisPerTask; i < end; ++i) {
      const Projected a = project(candidates_[i].a), b = project(candidates_[i].b);
      if (a.usable) line_boxes[task].grow(a.x, a.y);
      if (b.usable) line_boxes[task].grow(b.x, b.y);
    }
  });
  // The extent only needs the box's numbers, and std::min and std::max pass over a NaN second
  // argument, so boxes merged in any grouping give the same ones.
  Bounds2 box;
  for (const Bounds2& b : boxes) box.merge(b);
  for (const Bounds2& b : line_boxes) box.merge(b);
  const double lo_x = box.lo_x, lo_y = box.lo_y, hi_x = box.hi_x, hi_y = box.hi_y;
  if (lo_x <= hi_x && lo_y <= hi_y)
    extent_ = std::max(std::hypot(hi_x - lo_x, hi_y - lo_y), 1e-9);
  else
    extent_ = 1;
  if (!std::isfinite(extent_)) extent_ = 1;

  const double min_area = (extent_ * 1e-6) * (extent_ * 1e-6);
  std::vector<std::size_t> kept(tasks + 1, 0);
  kernel::parallel_for(tasks, threads, [&](std::size_t task) {
    // Every usable triangle of a task whose least area reaches the minimum is kept (no area is
    // below the least, none is NaN); only the others are counted one by one.
    const Tally& tally = tallies[task];
    if (!tally.nan && tally.least >= min_area) {
      kept[task + 1] = tally.usable;
      return;
    }
    each_usable(runs[task], [&](const Tri&, const std::array<Projected, 3>& p) {
      if (std::abs(twice_area(p)) * 0.5 >= min_area) ++kept[task + 1];
    });
  });
  for (std::size_t t = 1; t <= tasks; ++t) kept[t] += kept[t - 1];
  occs_.resize(kept[tasks]);
  kernel::parallel_for(tasks, threads, [&](std::size_t task) {
    std::size_t at = kept[task];
    Occ o;
    each_usable(runs[task], [&](const Tri& t, const std::array<Projected, 3>& p) {
      if (make_occluder(t, p, min_area, o)) occs_[at++] = o;
    });
  });
}

void Drawer::cell_range(double lo, double hi, double origin, std::size_t count, std::size_t& a, std::size_t& b) const {
  auto index = [&](double v) -> std::size_t {
    const double c = std::floor((v - origin) / cell_);
    if (!(c > 0)) return 0;
    if (c >= static_cast<double>(count - 1)) return count - 1;
    return static_cast<std::size_t>(c);
  };
  a = index(lo);
  b = index(hi);
}

void Drawer::build_grid(unsigned threads) {
  // The occluders go in runs of consecutive ones, one run a task. Each run's box, cell counts and
  // wide occluders are found side by side; a cell's entries are then the runs' in run order, each
  // run's in occluder order, which is the order one pass in occluder order gives.
  const std::size_t n = occs_.size();
  const std::size_t tasks = std::clamp<std::size_t>(n / kOccsPerGridTask, 1, std::max(1u, threads));
  const auto run_begin = [&](std::size_t task) { return n * task / tasks; };
  std::vector<Bounds2> boxes(tasks);
  kernel::parallel_for(tasks, threads, [&](std::size_t task) {
    Bounds2& b = boxes[task];
    for (std::size_t i = run_begin(task); i < run_begin(task + 1); ++i) {
      const Occ& o = occs_[i];
      b.lo_x = std::min(b.lo_x, o.min_x());
      b.lo_y = std::min(b.lo_y, o.min_y());
      b.hi_x = std::max(b.hi_x, o.max_x());
      b.hi_y = std::max(b.hi_y, o.max_y());
    }
  });
  // std::min and std::max keep the first of equal values and pass over a NaN second argument, so
  // the runs' boxes merged in run order are the box of one pass.
  Bounds2 box;
  for (const Bounds2& b : boxes) box.merge(b);
  const double lo_x = box.lo_x, lo_y = box.lo_y, hi_x = box.hi_x, hi_y = box.hi_y;
  const bool finite = std::isfinite(lo_x) && std::isfinite(lo_y) && std::isfinite(hi_x) && std::isfinite(hi_y);
  if (occs_.empty() || !finite) {
    gx_ = gy_ = 0;
    cell_ = 1;
    cols_ = rows_ = 1;
  } else {
    const double k = std::clamp(std::ceil(std::sqrt(static_cast<double>(occs_.size()) / 4.0)), 1.0, 512.0);
    const double W = std::max(hi_x - lo_x, 1e-12), H = std::max(hi_y - lo_y, 1e-12);
    gx_ = lo_x;
    gy_ = lo_y;
    cell_ = std::max(W, H) / k;
    cols_ = static_cast<std::size_t>(std::clamp(std::ceil(W / cell_), 1.0, 1024.0));
    rows_ = static_cast<std::size_t>(std::clamp(std::ceil(H / cell_), 1.0, 1024.0));
  }
  const bool single = cols_ == 1 && rows_ == 1;
  const std::size_t cells = cols_ * rows_;
  // The cells of an occluder's box, worked out again by each pass instead of being held.
  const auto range_of = [&](const Occ& o) {
    std::array<std::size_t, 4> r{0, 0, 0, 0};
    if (!single) {
      cell_range(o.min_x(), o.max_x(), gx_, cols_, r[0], r[1]);
      cell_range(o.min_y(), o.max_y(), gy_, rows_, r[2], r[3]);
    }
    return r;
  };
  const auto is_wide = [](const std::array<std::size_t, 4>& r) {
    return (r[1] - r[0] + 1) * (r[3] - r[2] + 1) > kWideCells;
  };
  // at[task][cell]: first the run's count in the cell, then where its first entry there goes.
  std::vector<std::vector<std::uint32_t>> at(tasks);
  std::vector<std::vector<Wide>> wide(tasks);
  kernel::parallel_for(tasks, threads, [&](std::size_t task) {
    std::vector<std::uint32_t>& count = at[task];
    count.assign(cells, 0);
    for (std::size_t i = run_begin(task); i < run_begin(task + 1); ++i) {
      const std::array<std::size_t, 4> r = range_of(occs_[i]);
      if (is_wide(r)) {
        wide[task].push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(r[0]),
                              static_cast<std::uint32_t>(r[1]), static_cast<std::uint32_t>(r[2]),
                              static_cast<std::uint32_t>(r[3])});
        continue;
      }
      for (std::size_t row = r[2]; row <= r[3]; ++row)
        for (std::size_t col = r[0]; col <= r[1]; ++col) ++count[row * cols_ + col];
    }
  });
  starts_.assign(cells + 1, 0);
  std::uint32_t total = 0;
  for (std::size_t cell = 0; cell < cells; ++cell) {
    starts_[cell] = total;
    for (std::vector<std::uint32_t>& run : at) {
      const std::uint32_t count = run[cell];
      run[cell] = total;
      total += count;
    }
  }
  starts_[cells] = total;
  for (const std::vector<Wide>& run : wide) wide_.insert(wide_.end(), run.begin(), run.end());
  entries_.resize(total);
  kernel::parallel_for(tasks, threads, [&](std::size_t task) {
    std::vector<std::uint32_t>& fill = at[task];
    for (std::size_t i = run_begin(task); i < run_begin(task + 1); ++i) {
      const std::array<std::size_t, 4> r = range_of(occs_[i]);
      if (is_wide(r)) continue;
      for (std::size_t row = r[2]; row <= r[3]; ++row)
        for (std::size_t col = r[0]; col <= r[1]; ++col)
          entries_[fill[row * cols_ + col]++] = static_cast<std::uint32_t>(i);
    }
  });
}

void Drawer::hidden_intervals(const Candidate& line, const Projected& pa, const Projected& pb,
                              const std::vector<std::uint32_t>& occluders,
                              std::vector<std::array<double, 2>>& out) const {
  const double tau1 = extent_ * 1e-5;
  const double dx = pb.x - pa.x, dy = pb.y - pa.y;
  const double iza = 1.0 / pa.z, izb = 1.0 / pb.z;
  auto g = [&](const Occ& o, double t) {
    const double x = pa.x + dx * t, y = pa.y + dy * t;
    const double wl = pa.w + (pb.w - pa.w) * t;
    double bias = tau1;
    if (frame_.perspective) {
      const double iz = iza + (izb - iza) * t;
      bias = iz * iz * frame_.d * tau1;
    }
    return wl - (o.pc + o.pa * x + o.pb * y) - bias;
  };
  const Vec3 a_vec = line.a - Point3{0, 0, 0}, b_vec = line.b - Point3{0, 0, 0};
  // The line's depth values, widened by far more than the rounding of their interpolation.
  const double line_far = std::max(pa.w, pb.w) + 1e-9 * (std::abs(pa.w) + std::abs(pb.w));
  for (std::uint32_t index : occluders) {
    const Occ& o = occs_[index];
    // Wholly behind the line: g below is never positive (its bias is never negative), so the
    // occluder hides nothing; skipping it leaves the result as it is and saves the tests.
    if (o.reach > line_far) continue;
    double t0 = 0, t1 = 1;
    bool overlap = true;
    for (int k = 0; k < 3 && overlap; ++k) {
      const double cx = o.c[2 * k], cy = o.c[2 * k + 1];
      const int n = (k + 1) % 3;
      const double ex = o.c[2 * n] - cx, ey = o.c[2 * n + 1] - cy;
      const double s0 = o.sign * (ex * (pa.y - cy) - ey * (pa.x - cx));
      const double s1 = o.sign * (ex * (pb.y - cy) - ey * (pb.x - cx));
      if (s0 >= 0 && s1 >= 0) continue;
      if (s0 < 0 && s1 < 0)
        overlap = false;
      else if (s0 < 0)
        t0 = std::max(t0, s0 / (s0 - s1));
      else if (s1 < 0)
        t1 = std::min(t1, s0 / (s0 - s1));
      else
        overlap = false;  // an undefined side value
      if (!(t0 <= t1)) overlap = false;
    }
    if (!overlap) continue;
    // A line lying in the occluder's plane is drawn on it, not hidden by it. (Each test here only
    // drops the occluder, so their order does not change what is kept: the cheaper ones go first.)
    if (o.normal_len > 0 && std::abs(o.normal.dot(a_vec) - o.offset) / o.normal_len <= tau1 &&
        std::abs(o.normal.dot(b_vec) - o.offset) / o.normal_len <= tau1)
      continue;
    const double g0 = g(o, t0), g1 = g(o, t1);
    if (g0 > 0 && g1 > 0)
      out.push_back({t0, t1});
    else if (g0 > 0 && g1 <= 0)
      out.push_back({t0, t0 + (t1 - t0) * g0 / (g0 - g1)});
    else if (g1 > 0 && g0 <= 0)
      out.push_back({t0 + (t1 - t0) * g0 / (g0 - g1), t1});
  }
}

void Drawer::prepare(unsigned threads) {
  if (options_.section) {
    std::erase_if(candidates_, [&](Candidate& c) { return !clip_to_section(c); });
  }
  build_occluders(threads);
  build_grid(threads);
}

void Drawer::resolve(const Candidate& c, const Projected& pa, const Projected& pb,
                     const std::vector<std::uint32_t>& near, std::vector<Segment>& out,
                     std::vector<std::array<double, 2>>& hidden) const {
  const double tau2 = min_length();
  const double L = std::hypot(pb.x - pa.x, pb.y - pa.y);
  auto emit = [&](double s, double e, LineClass cls) {
    out.push_back(Segment{pa.x + (pb.x - pa.x) * s, pa.y + (pb.y - pa.y) * s, pa.x + (pb.x - pa.x) * e,
                          pa.y + (pb.y - pa.y) * e, c.id, cls});
  };
  hidden.clear();
  hidden_intervals(c, pa, pb, near, hidden);
  const double eps = tau2 / L;
  for (auto& h : hidden) {
    if (h[0] < eps) h[0] = 0;
    if (h[1] > 1 - eps) h[1] = 1;
  }
  std::stable_sort(hidden.begin(), hidden.end(), [](const auto& x, const auto& y) { return x[0] < y[0]; });
  std::size_t merged = 0;
  for (std::size_t i = 0; i < hidden.size(); ++i) {
    if (merged == 0 || hidden[i][0] > hidden[merged - 1][1])
      hidden[merged++] = hidden[i];
    else
      hidden[merged - 1][1] = std::max(hidden[merged - 1][1], hidden[i][1]);
  }
  hidden.resize(merged);

  double cur = 0;
  for (const auto& [s, e] : hidden) {
    if (cur < s && L * (s - cur) >= tau2) emit(cur, s, c.cls);
    const double hs = std::max(s, cur);
    if (options_.include_hidden && L * (e - hs) >= tau2) emit(hs, e, LineClass::Hidden);
    cur = std::max(cur, e);
  }
  if (cur < 1 && L * (1 - cur) >= tau2) emit(cur, 1, c.cls);
}

void Drawer::gather(const Projected& pa, const Projected& pb, LineScratch& s) const {
  const std::uint32_t line_no = ++s.line_no;
  s.near.clear();
  std::size_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
  if (cols_ * rows_ > 1) {
    cell_range(std::min(pa.x, pb.x), std::max(pa.x, pb.x), gx_, cols_, c0, c1);
    cell_range(std::min(pa.y, pb.y), std::max(pa.y, pb.y), gy_, rows_, r0, r1);
  }
  if (c0 == c1 && r0 == r1) {
    // One cell lists each occluder once: its list needs no stamps.
    const std::size_t cell = r0 * cols_ + c0;
    s.near.insert(s.near.end(), entries_.begin() + starts_[cell], entries_.begin() + starts_[cell + 1]);
  } else
    for (std::size_t row = r0; row <= r1; ++row)
      for (std::size_t col = c0; col <= c1; ++col) {
        const std::size_t cell = row * cols_ + col;
        for (std::uint32_t i = starts_[cell]; i < starts_[cell + 1]; ++i) {
          const std::uint32_t o = entries_[i];
          if (s.stamp[o] == line_no) continue;
          s.stamp[o] = line_no;
          s.near.push_back(o);
        }
      }
  for (const Wide& w : wide_)
    if (w.c0 <= c1 && c0 <= w.c1 && w.r0 <= r1 && r0 <= w.r1) s.near.push_back(w.occ);
}

std::expected<LineDrawing, HlrError> Drawer::finish(unsigned threads) {
  const unsigned workers = drawing_threads(threads);
  prepare(workers);
  const double tau2 = min_length();
  const std::uint64_t budget = options_.pair_budget;

  // Lines go in tasks of consecutive lines, taken in order by the workers; each task keeps its
  // pieces and each line its pair count, and the pieces are joined in line order afterwards. The
  // budget is checked on the running count in line order once the tasks are done, so the refusal
  // (and the count it reports) is the one a single pass gives. Once the tasks finished so far hold
  // more pairs than the budget, the refusal lies among lines already taken, and later tasks stop.
  const std::size_t lines = candidates_.size();
  const std::size_t tasks = (lines + kLinesPerTask - 1) / kLinesPerTask;
  std::vector<std::uint32_t> counts(lines, 0);
  std::vector<std::vector<Segment>> pieces(tasks);
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> finished{0};
  kernel::parallel_for(std::min<std::size_t>(workers, tasks), workers, [&](std::size_t) {
    LineScratch s;
    s.stamp.assign(occs_.size(), 0);
    for (std::size_t task = next++; task < tasks; task = next++) {
      if (finished.load() > budget) return;
      const std::size_t end = std::min(lines, (task + 1) * kLinesPerTask);
      std::uint64_t sum = 0;
      for (std::size_t k = task * kLinesPerTask; k < end && sum <= budget; ++k) {
        const Candidate& c = candidates_[k];
        const Projected pa = project(c.a), pb = project(c.b);
        if (!pa.usable || !pb.usable) continue;
        const double L = std::hypot(pb.x - pa.x, pb.y - pa.y);
        if (!(L >= tau2)) continue;
        gather(pa, pb, s);
        counts[k] = static_cast<std::uint32_t>(s.near.size());
        sum += s.near.size();
        if (sum <= budget) resolve(c, pa, pb, s.near, pieces[task], s.hidden);
      }
      finished += sum;
    }
  });

  LineDrawing out;
  std::uint64_t pairs = 0;
  for (std::uint32_t n : counts) {
    pairs += n;
    if (pairs > budget) return std::unexpected(HlrError{HlrError::Kind::TooComplex, pairs, budget});
  }
  std::size_t total = 0;
  for (const auto& p : pieces) total += p.size();
  out.segments.reserve(total);
  for (const auto& p : pieces) out.segments.insert(out.segments.end(), p.begin(), p.end());
  out.bounds = segment_bounds(out.segments);
  out.pairs = pairs;
  return out;
}

std::optional<kernel::Aabb2> segment_bounds(const std::vector<Segment>& segments) {
  if (segments.empty()) return std::nullopt;
  kernel::Aabb2 box;
  for (const Segment& seg : segments) {
    box.add(seg.ax, seg.ay);
    box.add(seg.bx, seg.by);
  }
  return box;
}

std::string_view class_name(LineClass c) {
  switch (c) {
    case LineClass::Hard: return "hard";
    case LineClass::Silhouette: return "silhouette";
    case LineClass::Soft: return "soft";
    case LineClass::Section: return "section";
    case LineClass::Hidden: return "hidden";
  }
  return "hard";
}

std::string_view error_name(const HlrError& e) {
  return e.kind == HlrError::Kind::TooComplex ? "TooComplex" : "DegenerateCamera";
}

std::array<double, 3> Frame::view(const Point3& p) const {
  const Vec3 v = p - target;
  return {r.dot(v), u.dot(v), f.dot(v) + (perspective ? d : 0.0)};
}

Vec3 tri_normal(const Tri& t) { return (t[1] - t[0]).cross(t[2] - t[0]); }

std::expected<Frame, HlrError> make_frame(const ViewCamera& camera) {
  const HlrError degenerate{HlrError::Kind::DegenerateCamera, 0, 0};
  Frame frame;
  frame.eye = camera.eye;
  frame.target = camera.target;
  frame.perspective = camera.perspective;
  frame.d = (camera.target - camera.eye).length();
  if (!std::isnormal(frame.d) || frame.d < 0) return std::unexpected(degenerate);
  frame.f = (camera.target - camera.eye) / frame.d;
  Vec3 r = frame.f.cross(camera.up);
  if (!(r.length() >= 1e-9)) {
    const Vec3 h = std::abs(frame.f.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    r = h - frame.f * h.dot(frame.f);
    if (!(r.length() >= 1e-9)) return std::unexpected(degenerate);
  }
  frame.r = r / r.length();
  frame.u = frame.r.cross(frame.f);
  return frame;
}

std::expected<LineDrawing, HlrError> line_drawing(const std::vector<RenderItem>& items, const ViewCamera& camera,
                                                  const Options& options) {
  auto frame = make_frame(camera);
  if (!frame) return std::unexpected(frame.error());
  Drawer drawer(*frame, options);
  const unsigned threads = drawing_threads(options.threads);
  drawer.add_items(items, threads);
  return drawer.finish(threads);
}

}  // namespace zuv::hlr
