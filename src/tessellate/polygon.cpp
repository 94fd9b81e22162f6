// Hole bridging: each hole is joined to the growing outer ring by a pair of bridge edges.
#include "tessellate/polygon.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "kernel/base/error.hpp"

namespace zuv::tessellate {

namespace {

/// bridge_at_vertices done in place: one insertion instead of a fresh copy of the ring.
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

bool bridge_is_valid(std::span<const RingVertex> outer, std::size_t k, std::span<const RingVertex> hole,
                     std::size_t h, std::span<const std::vector<RingVertex>> remaining) {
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

std::vector<RingVertex> bridge_at_vertices(std::span<const RingVertex> outer, std::size_t k,
                                           std::span<const RingVertex> hole, std::size_t h) {
  std::vector<RingVertex> out;
  out.reserve(outer.size() + hole.size() + 2);
  out.insert(out.end(), outer.begin(), outer.begin() + static_cast<std::ptrdiff_t>(k) + 1);
  for (std::size_t i = 0; i <= hole.size(); ++i) out.push_back(hole[(h + i) % hole.size()]);
  out.push_back(outer[k]);
  out.insert(out.end(), outer.begin() + static_cast<std::ptrdiff_t>(k) + 1, outer.end());
  return out;
}

bool bridge_hole_into_polygon(std::vector<RingVertex>& outer, std::span<const RingVertex> hole,
                              std::span<const std::vector<RingVertex>> remaining) {
  if (hole.empty() || outer.empty()) return hole.empty();
  // M: the hole's rightmost vertex, the last one on ties.
  std::size_t h = 0;
  for (std::size_t i = 1; i < hole.size(); ++i) {
    if (hole[i].u >= hole[h].u) h = i;
  }
  const RingVertex& m = hole[h];
  const std::size_t n = outer.size();

  // Ray from M towards +u; nearest crossing, first edge on ties.
  std::optional<std::size_t> hit_edge;
  double best = std::numeric_limits<double>::infinity();
  double hit_u = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const RingVertex& a = outer[k];
    const RingVertex& b = outer[(k + 1) % n];
    if (std::fabs(b.v - a.v) < 1e-14) continue;
    const double t = (m.v - a.v) / (b.v - a.v);
    if (!(t >= 0.0 && t <= 1.0)) continue;
    const double x = a.u + t * (b.u - a.u);
    if (!(x > m.u)) continue;
    if (x - m.u < best) {
      best = x - m.u;
      hit_edge = k;
      hit_u = x;
    }
  }
  if (hit_edge) {
    const std::size_t k = *hit_edge;
    const std::size_t k1 = (k + 1) % n;
    const RingVertex hit{0.0, 0.0, 0.0, hit_u, m.v};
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
    if (bridge_is_valid(outer, cand, hole, h, remaining)) {
      splice_in_place(outer, cand, hole, h);
      return true;
    }
  }
  // Fallback: the nearest outer vertex that gives a valid bridge.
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
    if (bridge_is_valid(outer, k, hole, h, remaining)) {
      splice_in_place(outer, k, hole, h);
      return true;
    }
  }
  return false;
}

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
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const std::span<const std::vector<RingVertex>> remaining(sorted.data() + i + 1, sorted.size() - i - 1);
    if (!bridge_hole_into_polygon(outer, sorted[i], remaining)) return std::nullopt;
  }
  return outer;
}

}  // namespace zuv::tessellate
