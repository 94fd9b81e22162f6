// Hole bridging: each hole is joined to the growing outer ring by a pair of bridge edges.
#include "tessellate/polygon.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "kernel/base/error.hpp"

namespace zuv::tessellate {

namespace {

/// Bridges `outer` to the hole at outer[k] and hole[h], in place: outer[0..=k], hole[h] around the
/// hole back to hole[h], outer[k] again, outer[k+1..] (one insertion, no fresh copy of the ring).
void splice_in_place(std::vector<RingVertex>& outer, std::size_t k, std::span<const RingVertex> hole, std::size_t h) {
  std::vector<RingVertex> insert;
  insert.reserve(hole.size() + 2);
  for (std::size_t i = 0; i <= hole.size(); ++i) insert.push_back(hole[(h + i) % hole.size()]);
  insert.push_back(outer[k]);
  outer.insert(outer.begin() + static_cast<std::ptrdiff_t>(k) + 1, insert.begin(), insert.end());
}

bool segment_is_clear(const RingVertex& p, const RingVertex& m, std::span<const RingVertex> ring,
                      std::optional<std::size_t> skip_vertex) {
  const double lo_u = std::min(p.u, m.u), hi_u = std::max(p.u, m.u);
  const double lo_v = std::min(p.v, m.v), hi_v = std::max(p.v, m.v);
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (skip_vertex && *skip_vertex == i) continue;
    if (point_on_segment_2d(p, m, ring[i])) return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const RingVertex& a = ring[i];
    const RingVertex& b = ring[(i + 1) % n];
    // A proper crossing needs overlapping boxes.
    if (std::max(a.u, b.u) < lo_u || std::min(a.u, b.u) > hi_u || std::max(a.v, b.v) < lo_v ||
        std::min(a.v, b.v) > hi_v) {
      continue;
    }
    if (segments_intersect_2d(p, m, a, b)) return false;
  }
  return true;
}

}  // namespace

bool bridge_is_valid(std::span<const RingVertex> outer, std::size_t k, std::span<const RingVertex> hole, std::size_t h,
                     std::span<const std::vector<RingVertex>> remaining) {
  const RingVertex& p = outer[k];
  const RingVertex& m = hole[h];
  if (p.u == m.u && p.v == m.v) return true;
  const std::size_t no = outer.size();
  const std::size_t nh = hole.size();
  if (!in_cone_2d(outer[(k + no - 1) % no], p, outer[(k + 1) % no], m)) return false;
  if (!in_cone_2d(hole[(h + nh - 1) % nh], m, hole[(h + 1) % nh], p)) return false;
  if (!segment_is_clear(p, m, outer, std::nullopt)) return false;
  if (!segment_is_clear(p, m, hole, h)) return false;
  for (const auto& other : remaining) {
    if (!segment_is_clear(p, m, other, std::nullopt)) return false;
  }
  return true;
}

namespace {

/// The hole's rightmost vertex, the last one on ties.
std::size_t rightmost_of(std::span<const RingVertex> hole) {
  std::size_t h = 0;
  for (std::size_t i = 1; i < hole.size(); ++i) {
    if (hole[i].u >= hole[h].u) h = i;
  }
  return h;
}

/// Where the ray from m towards +u meets edge a–b: the distance along the ray, or none.
std::optional<double> ray_hit(const RingVertex& m, const RingVertex& a, const RingVertex& b) {
  if (std::fabs(b.v - a.v) < 1e-14) return std::nullopt;
  const double t = (m.v - a.v) / (b.v - a.v);
  if (!(t >= 0.0 && t <= 1.0)) return std::nullopt;
  const double x = a.u + t * (b.u - a.u);
  if (!(x > m.u)) return std::nullopt;
  return x - m.u;
}

double hit_u_of(const RingVertex& m, const RingVertex& a, const RingVertex& b) {
  const double t = (m.v - a.v) / (b.v - a.v);
  return a.u + t * (b.u - a.u);
}

/// The nearest outer vertex (ring order on ties) that gives a valid bridge to hole[h].
std::optional<std::size_t> nearest_valid_bridge(std::span<const RingVertex> outer, std::span<const RingVertex> hole,
                                                std::size_t h, std::span<const std::vector<RingVertex>> remaining) {
  const RingVertex& m = hole[h];
  const std::size_t n = outer.size();
  std::vector<double> d2(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double du = outer[i].u - m.u;
    const double dv = outer[i].v - m.v;
    d2[i] = du * du + dv * dv;
    ZUV_INVARIANT(!std::isnan(d2[i]), "ring coordinates are finite");
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return d2[a] < d2[b]; });
  for (std::size_t k : order) {
    if (bridge_is_valid(outer, k, hole, h, remaining)) return k;
  }
  return std::nullopt;
}

/// The outer vertex a hole bridges to, found by scanning the rings: ray from the hole's
/// rightmost vertex, then the nearest valid vertex.
std::optional<std::size_t> find_bridge_plain(std::span<const RingVertex> outer, std::span<const RingVertex> hole,
                                             std::size_t h, std::span<const std::vector<RingVertex>> remaining) {
  const RingVertex& m = hole[h];
  const std::size_t n = outer.size();

  // Ray from M towards +u; nearest crossing, first edge on ties.
  std::optional<std::size_t> hit_edge;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < n; ++k) {
    const auto d = ray_hit(m, outer[k], outer[(k + 1) % n]);
    if (d && *d < best) {
      best = *d;
      hit_edge = k;
    }
  }
  if (hit_edge) {
    const std::size_t k = *hit_edge;
    const std::size_t k1 = (k + 1) % n;
    const RingVertex hit{0.0, 0.0, 0.0, hit_u_of(m, outer[k], outer[k1]), m.v};
    std::size_t cand;
    if (std::fabs(hit.u - outer[k].u) <= 1e-12 && std::fabs(hit.v - outer[k].v) <= 1e-12) {
      cand = k;
    } else if (std::fabs(hit.u - outer[k1].u) <= 1e-12 && std::fabs(hit.v - outer[k1].v) <= 1e-12) {
      cand = k1;
    } else {
      const std::size_t pi = outer[k].u < outer[k1].u ? k1 : k;
      const RingVertex& p = outer[pi];
      cand = pi;
      double best_angle = std::numeric_limits<double>::infinity();
      for (std::size_t q = 0; q < n; ++q) {
        if (!point_in_triangle_2d(m, p, hit, outer[q])) continue;
        const double ang = std::fabs(std::atan2(outer[q].v - m.v, outer[q].u - m.u));
        if (ang < best_angle) {
          best_angle = ang;
          cand = q;
        }
      }
    }
    if (bridge_is_valid(outer, cand, hole, h, remaining)) return cand;
  }
  return nearest_valid_bridge(outer, hole, h, remaining);
}

}  // namespace

bool bridge_hole_into_polygon(std::vector<RingVertex>& outer, std::span<const RingVertex> hole,
                              std::span<const std::vector<RingVertex>> remaining) {
  if (hole.empty() || outer.empty()) return hole.empty();
  const std::size_t h = rightmost_of(hole);
  const auto k = find_bridge_plain(outer, hole, h, remaining);
  if (!k) return false;
  splice_in_place(outer, *k, hole, h);
  return true;
}

namespace {

/// Every vertex of the outer ring and of the holes still to merge, by id, with a uniform grid
/// of their edges (an edge is named by its first vertex) and of the vertices themselves. The
/// searches of the ring scan above become look-ups of the cells near the bridge, with the
/// same answers: ties are broken by position in the outer ring, which `pos` keeps.
class BridgeIndex {
 public:
  BridgeIndex(const std::vector<RingVertex>& outer, const std::vector<std::vector<RingVertex>>& holes) {
    std::size_t total = outer.size();
    for (const auto& h : holes) total += h.size();
    pts_.reserve(total + 2 * holes.size());
    double lo_u = std::numeric_limits<double>::infinity(), hi_u = -lo_u, lo_v = lo_u, hi_v = -lo_u;
    for (const RingVertex& p : outer) {
      lo_u = std::min(lo_u, p.u);
      hi_u = std::max(hi_u, p.u);
      lo_v = std::min(lo_v, p.v);
      hi_v = std::max(hi_v, p.v);
    }
    min_u_ = lo_u;
    min_v_ = lo_v;
    const double w = std::max(hi_u - lo_u, 0.0), hgt = std::max(hi_v - lo_v, 0.0);
    const double n = static_cast<double>(std::max<std::size_t>(total, 1));
    double cols = hgt > 0.0 ? std::max(std::ceil(std::sqrt(w * n / hgt)), 1.0) : n;
    if (!(cols <= n)) cols = n;
    columns_ = static_cast<std::uint32_t>(std::max(cols, 1.0));
    rows_ = std::max(static_cast<std::uint32_t>(n / columns_), 1u);
    su_ = w > 0.0 ? columns_ / w : 0.0;
    sv_ = hgt > 0.0 ? rows_ / hgt : 0.0;
    edge_cells_.resize(std::size_t{columns_} * rows_);
    vertex_cells_.resize(std::size_t{columns_} * rows_);
    ring_ = add_ring(outer, true);
    for (std::uint32_t i = 0; i < ring_.size(); ++i) pos_[ring_[i]] = i;
    for (const auto& h : holes) hole_ids_.push_back(add_ring(h, false));
  }

  /// The bridge position in the outer ring for hole number `which` at its vertex h; none when
  /// no bridge is valid.
  std::optional<std::size_t> find(std::size_t which, std::size_t h, const std::vector<std::vector<RingVertex>>& holes) {
    const std::vector<std::uint32_t>& hole = hole_ids_[which];
    const std::uint32_t mid = hole[h];
    const RingVertex m = pts_[mid];
    std::optional<std::uint32_t> cand = ray_candidate(m);
    if (cand && valid(*cand, hole, h)) return pos_[*cand];
    // The rare fallback runs the plain search on the rings as they stand.
    std::vector<RingVertex> outer;
    outer.reserve(ring_.size());
    for (std::uint32_t id : ring_) outer.push_back(pts_[id]);
    const std::span<const std::vector<RingVertex>> remaining(holes.data() + which + 1, holes.size() - which - 1);
    return nearest_valid_bridge(outer, holes[which], h, remaining);
  }

  /// Splices hole number `which` into the outer ring after position k, as `splice_in_place`.
  void splice(std::size_t k, std::size_t which, std::size_t h) {
    const std::vector<std::uint32_t>& hole = hole_ids_[which];
    const std::uint32_t p = ring_[k];
    const std::uint32_t after = next_[p];
    const std::uint32_t last = hole[(h + hole.size() - 1) % hole.size()];
    const std::uint32_t m2 = add_vertex(pts_[hole[h]], true);
    const std::uint32_t p2 = add_vertex(pts_[p], true);
    unregister_edge(p);
    next_[p] = hole[h];
    register_edge(p);
    next_[last] = m2;  // same segment as before, now ending at the copy
    next_[m2] = p2;
    register_edge(m2);
    next_[p2] = after;
    register_edge(p2);
    std::vector<std::uint32_t> run;
    run.reserve(hole.size() + 2);
    for (std::size_t i = 0; i < hole.size(); ++i) run.push_back(hole[(h + i) % hole.size()]);
    run.push_back(m2);
    run.push_back(p2);
    for (std::uint32_t id : run) outer_[id] = 1;
    ring_.insert(ring_.begin() + static_cast<std::ptrdiff_t>(k) + 1, run.begin(), run.end());
    for (std::size_t i = k + 1; i < ring_.size(); ++i) pos_[ring_[i]] = static_cast<std::uint32_t>(i);
  }

  std::vector<RingVertex> outer() const {
    std::vector<RingVertex> out;
    out.reserve(ring_.size());
    for (std::uint32_t id : ring_) out.push_back(pts_[id]);
    return out;
  }

 private:
  std::uint32_t column_of(double u) const { return axis_of(u - min_u_, su_, columns_); }
  std::uint32_t row_of(double v) const { return axis_of(v - min_v_, sv_, rows_); }
  static std::uint32_t axis_of(double offset, double scale, std::uint32_t count) {
    const double x = offset * scale;
    if (!(x > 0.0)) return 0;
    if (!(x < static_cast<double>(count))) return count - 1;
    return std::min(static_cast<std::uint32_t>(std::floor(x)), count - 1);
  }
  std::size_t cell(std::uint32_t c, std::uint32_t r) const { return c + std::size_t{r} * columns_; }

  std::uint32_t add_vertex(const RingVertex& p, bool in_outer) {
    const auto id = static_cast<std::uint32_t>(pts_.size());
    pts_.push_back(p);
    next_.push_back(id);
    outer_.push_back(in_outer ? 1 : 0);
    pos_.push_back(0);
    vertex_cells_[cell(column_of(p.u), row_of(p.v))].push_back(id);
    return id;
  }

  std::vector<std::uint32_t> add_ring(const std::vector<RingVertex>& ring, bool in_outer) {
    std::vector<std::uint32_t> ids;
    ids.reserve(ring.size());
    for (const RingVertex& p : ring) ids.push_back(add_vertex(p, in_outer));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      next_[ids[i]] = ids[(i + 1) % ids.size()];
      register_edge(ids[i]);
    }
    return ids;
  }

  /// Cells of an edge's box, grown a little so rounding at a cell border cannot drop it.
  template <class F>
  void edge_box_cells(std::uint32_t id, F&& f) const {
    const RingVertex& a = pts_[id];
    const RingVertex& b = pts_[next_[id]];
    const double g = 1e-9 * (1.0 + std::max({std::fabs(a.u), std::fabs(a.v), std::fabs(b.u), std::fabs(b.v)}));
    const std::uint32_t c0 = column_of(std::min(a.u, b.u) - g), c1 = column_of(std::max(a.u, b.u) + g);
    const std::uint32_t r0 = row_of(std::min(a.v, b.v) - g), r1 = row_of(std::max(a.v, b.v) + g);
    for (std::uint32_t r = r0; r <= r1; ++r) {
      for (std::uint32_t c = c0; c <= c1; ++c) f(cell(c, r));
    }
  }
  void register_edge(std::uint32_t id) {
    edge_box_cells(id, [&](std::size_t at) { edge_cells_[at].push_back(id); });
  }
  void unregister_edge(std::uint32_t id) {
    edge_box_cells(id, [&](std::size_t at) {
      auto& list = edge_cells_[at];
      if (auto it = std::find(list.begin(), list.end(), id); it != list.end()) {
        *it = list.back();
        list.pop_back();
      }
    });
  }

  /// The first ray hit on the outer ring and the vertex it leads to, as `find_bridge_plain`.
  std::optional<std::uint32_t> ray_candidate(const RingVertex& m) {
    const std::uint32_t row = row_of(m.v);
    std::optional<std::uint32_t> hit_edge;
    double best = std::numeric_limits<double>::infinity();
    double best_u = 0.0;
    for (std::uint32_t c = column_of(m.u); c < columns_; ++c) {
      // Hits lie in the cell of their own u: past the column after the best one, none is nearer.
      if (hit_edge && c > column_of(best_u) + 1) break;
      for (std::uint32_t id : edge_cells_[cell(c, row)]) {
        if (!outer_[id]) continue;
        const auto d = ray_hit(m, pts_[id], pts_[next_[id]]);
        if (!d) continue;
        if (*d < best || (*d == best && pos_[id] < pos_[*hit_edge])) {
          best = *d;
          hit_edge = id;
          best_u = hit_u_of(m, pts_[id], pts_[next_[id]]);
        }
      }
    }
    if (!hit_edge) return std::nullopt;
    const std::uint32_t k = *hit_edge, k1 = next_[k];
    const RingVertex hit{0.0, 0.0, 0.0, best_u, m.v};
    if (std::fabs(hit.u - pts_[k].u) <= 1e-12 && std::fabs(hit.v - pts_[k].v) <= 1e-12) return k;
    if (std::fabs(hit.u - pts_[k1].u) <= 1e-12 && std::fabs(hit.v - pts_[k1].v) <= 1e-12) return k1;
    const std::uint32_t pi = pts_[k].u < pts_[k1].u ? k1 : k;
    const RingVertex& p = pts_[pi];
    std::uint32_t cand = pi;
    double best_angle = std::numeric_limits<double>::infinity();
    const std::uint32_t c0 = column_of(std::min({m.u, p.u, hit.u})), c1 = column_of(std::max({m.u, p.u, hit.u}));
    const std::uint32_t r0 = row_of(std::min({m.v, p.v, hit.v})), r1 = row_of(std::max({m.v, p.v, hit.v}));
    for (std::uint32_t r = r0; r <= r1; ++r) {
      for (std::uint32_t c = c0; c <= c1; ++c) {
        for (std::uint32_t q : vertex_cells_[cell(c, r)]) {
          if (!outer_[q] || !point_in_triangle_2d(m, p, hit, pts_[q])) continue;
          const double ang = std::fabs(std::atan2(pts_[q].v - m.v, pts_[q].u - m.u));
          if (ang < best_angle || (ang == best_angle && pos_[q] < pos_[cand])) {
            best_angle = ang;
            cand = q;
          }
        }
      }
    }
    return cand;
  }

  /// `bridge_is_valid` for the outer vertex `id` and hole[h], every ring read from the grid.
  bool valid(std::uint32_t id, const std::vector<std::uint32_t>& hole, std::size_t h) {
    const RingVertex& p = pts_[id];
    const RingVertex& m = pts_[hole[h]];
    if (p.u == m.u && p.v == m.v) return true;
    const std::size_t k = pos_[id], n = ring_.size(), nh = hole.size();
    if (!in_cone_2d(pts_[ring_[(k + n - 1) % n]], p, pts_[ring_[(k + 1) % n]], m)) return false;
    if (!in_cone_2d(pts_[hole[(h + nh - 1) % nh]], m, pts_[hole[(h + 1) % nh]], p)) return false;
    const double g = 1e-9 * (1.0 + std::max({std::fabs(p.u), std::fabs(p.v), std::fabs(m.u), std::fabs(m.v)}));
    const double lo_u = std::min(p.u, m.u), hi_u = std::max(p.u, m.u);
    const double lo_v = std::min(p.v, m.v), hi_v = std::max(p.v, m.v);
    const std::uint32_t c0 = column_of(lo_u - g), c1 = column_of(hi_u + g);
    const std::uint32_t r0 = row_of(lo_v - g), r1 = row_of(hi_v + g);
    for (std::uint32_t r = r0; r <= r1; ++r) {
      for (std::uint32_t c = c0; c <= c1; ++c) {
        for (std::uint32_t q : vertex_cells_[cell(c, r)]) {
          if (point_on_segment_2d(p, m, pts_[q])) return false;
        }
        for (std::uint32_t e : edge_cells_[cell(c, r)]) {
          const RingVertex& a = pts_[e];
          const RingVertex& b = pts_[next_[e]];
          if (std::max(a.u, b.u) < lo_u || std::min(a.u, b.u) > hi_u || std::max(a.v, b.v) < lo_v ||
              std::min(a.v, b.v) > hi_v) {
            continue;
          }
          if (segments_intersect_2d(p, m, a, b)) return false;
        }
      }
    }
    return true;
  }

  std::vector<RingVertex> pts_;
  std::vector<std::uint32_t> next_;
  std::vector<char> outer_;
  std::vector<std::uint32_t> pos_;
  std::vector<std::uint32_t> ring_;
  std::vector<std::vector<std::uint32_t>> hole_ids_;
  std::vector<std::vector<std::uint32_t>> edge_cells_;
  std::vector<std::vector<std::uint32_t>> vertex_cells_;
  double min_u_ = 0.0, min_v_ = 0.0, su_ = 0.0, sv_ = 0.0;
  std::uint32_t columns_ = 1, rows_ = 1;
};

}  // namespace

std::optional<std::vector<RingVertex>> bridge_holes(std::vector<RingVertex> outer,
                                                    std::vector<std::vector<RingVertex>> holes) {
  if (holes.empty()) return outer;
  std::vector<double> max_u(holes.size(), -std::numeric_limits<double>::infinity());
  for (std::size_t i = 0; i < holes.size(); ++i) {
    for (const RingVertex& p : holes[i]) max_u[i] = std::max(max_u[i], p.u);
    ZUV_INVARIANT(!std::isnan(max_u[i]), "ring coordinates are finite");
  }
  std::vector<std::size_t> order(holes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return max_u[a] > max_u[b]; });
  std::vector<std::vector<RingVertex>> sorted;
  sorted.reserve(holes.size());
  for (std::size_t i : order) sorted.push_back(std::move(holes[i]));
  if (outer.empty()) {
    for (const auto& h : sorted) {
      if (!h.empty()) return std::nullopt;
    }
    return outer;
  }
  BridgeIndex index(outer, sorted);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i].empty()) continue;
    const std::size_t h = rightmost_of(sorted[i]);
    const auto k = index.find(i, h, sorted);
    if (!k) return std::nullopt;
    index.splice(*k, i, h);
  }
  return index.outer();
}

}  // namespace zuv::tessellate
