// Export re-faceting: bands rebuilt at a uniform step, flat faces spliced against their rims,
// then everything triangulated.
#include "tessellate/refacet.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "kernel/base/error.hpp"
#include "kernel/geom/geom2d.hpp"

namespace zuv::tessellate::refacet {

using kernel::EdgeId;
using kernel::FaceId;
using kernel::Object;
using kernel::Point3;
using kernel::Vec3;
using kernel::VertexId;

bool seg_cross(Xy a, Xy b, Xy c, Xy d) {
  auto side = [](Xy p, Xy q, Xy r) { return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x); };
  const double s1 = side(a, b, c), s2 = side(a, b, d);
  if (!((s1 > 0.0 && s2 < 0.0) || (s1 < 0.0 && s2 > 0.0))) return false;
  const double s3 = side(c, d, a), s4 = side(c, d, b);
  return (s3 > 0.0 && s4 < 0.0) || (s3 < 0.0 && s4 > 0.0);
}

bool rings_cross(std::span<const Xy> a, std::span<const Xy> b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (seg_cross(a[i], a[(i + 1) % a.size()], b[j], b[(j + 1) % b.size()])) return true;
    }
  }
  return false;
}

bool point_in_polygon_2d(std::span<const Xy> ring, double x, double y) {
  bool inside = false;
  const std::size_t n = ring.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const Xy pi = ring[i], pj = ring[j];
    if ((y < pj.y) != (y < pi.y) && x < pi.x + (y - pi.y) * (pj.x - pi.x) / (pj.y - pi.y)) inside = !inside;
  }
  return inside;
}

void push_triangle(std::vector<double>& out, const Point3& a, const Point3& b, const Point3& c, bool flip) {
  const Point3& second = flip ? c : b;
  const Point3& third = flip ? b : c;
  for (const Point3* p : {&a, &second, &third}) {
    out.push_back(p->x);
    out.push_back(p->y);
    out.push_back(p->z);
  }
}

namespace {

using Rings = std::vector<std::vector<Point3>>;

Point3 rim_point(const Band& b, double angle, double z) {
  const Point3 base = b.axis_point + b.axis * z;
  return base + (b.basis_u * std::cos(angle) + b.basis_v * std::sin(angle)) * b.radius;
}

/// The edges at each vertex (by slot index), built once for all bands of an export.
class VertexEdges {
 public:
  explicit VertexEdges(const Object& object) {
    std::vector<std::pair<EdgeId, std::uint32_t>> ends;  // each edge once per end vertex
    ends.reserve(2 * object.edges.size());
    std::uint32_t top = 0;
    for (const auto& [e, edge] : object.edges) {
      const kernel::HalfEdge& he = object.half_edges.at(edge.first);
      for (VertexId v : {he.origin, object.half_edges.at(he.next).origin}) {
        if (!object.vertices.contains(v)) continue;
        ends.emplace_back(e, v.index);
        top = std::max(top, v.index);
      }
    }
    start_.assign(static_cast<std::size_t>(top) + 2, 0);
    for (const auto& [e, v] : ends) ++start_[v + 1];
    for (std::size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
    edges_.resize(ends.size());
    std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
    for (const auto& [e, v] : ends) edges_[fill[v]++] = e;
  }
  /// Whether some edge at `v` lies outside `band`: the vertex is then pinned in place.
  bool pinned(VertexId v, const Band& band) const {
    if (v.index + 1 >= start_.size()) return false;
    for (std::size_t i = start_[v.index]; i < start_[v.index + 1]; ++i)
      if (!band.edges.contains(edges_[i])) return true;
    return false;
  }

 private:
  std::vector<std::size_t> start_;
  std::vector<EdgeId> edges_;
};

/// Builds the stations of one band; false when the band must be rejected.
bool build_stations(const Object& object, const VertexEdges& vertex_edges, Band& band, double step) {
  struct Corner {
    double angle;
    std::optional<VertexId> bottom, top;
  };
  std::vector<Corner> kept;
  const std::size_t n = band.angles.size();
  for (std::size_t k = 0; k < n; ++k) {
    const VertexId bv = band.bottom[k], tv = band.top[k];
    if (band.closed || (k != 0 && k + 1 != n)) {
      const bool pb = vertex_edges.pinned(bv, band), pt = vertex_edges.pinned(tv, band);
      if (!pb && !pt) continue;
      kept.push_back({band.angles[k], pb ? std::optional(bv) : std::nullopt, pt ? std::optional(tv) : std::nullopt});
    } else {
      kept.push_back({band.angles[k], bv, tv});
    }
  }
  std::vector<Station> st;
  auto station = [&](double angle, std::optional<VertexId> b, std::optional<VertexId> t) {
    Station s;
    s.angle = angle;
    s.bottom = b ? object.vertices.at(*b).pos : rim_point(band, angle, band.z_low);
    s.top = t ? object.vertices.at(*t).pos : rim_point(band, angle, band.z_high);
    s.bottom_vertex = b;
    s.top_vertex = t;
    st.push_back(s);
  };
  auto fill = [&](double from, double to) {
    if (!(std::fabs(to - from) > 1e-9 / band.radius)) return false;
    const double m = std::max(std::ceil(std::fabs(to - from) / step - 1e-9), 1.0);
    for (double j = 1.0; j < m; j += 1.0) station(from + (to - from) * j / m, std::nullopt, std::nullopt);
    return true;
  };
  if (band.closed) {
    ZUV_INVARIANT(n >= 2, "a closed band has corners");
    const double turn = std::copysign(2.0 * std::numbers::pi, band.angles[1] - band.angles[0]);
    if (kept.empty()) {
      const double count = std::max(std::ceil(2.0 * std::numbers::pi / step - 1e-9), 3.0);
      for (double i = 0.0; i < count; i += 1.0) station(band.angles[0] + turn * i / count, std::nullopt, std::nullopt);
    } else {
      for (std::size_t i = 0; i < kept.size(); ++i) {
        station(kept[i].angle, kept[i].bottom, kept[i].top);
        const double to = i + 1 < kept.size() ? kept[i + 1].angle : kept[0].angle + turn;
        if (!fill(kept[i].angle, to)) return false;
      }
    }
  } else {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      station(kept[i].angle, kept[i].bottom, kept[i].top);
      if (i + 1 < kept.size() && !fill(kept[i].angle, kept[i + 1].angle)) return false;
    }
    if (st.size() < 2) return false;
  }
  band.stations = std::move(st);
  return true;
}

struct RimHit {
  std::size_t band;
  RimLevel level;
  std::size_t segment;
};

bool ring_is_simple(const std::vector<Xy>& r) {
  const std::size_t n = r.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;
      if (seg_cross(r[i], r[(i + 1) % n], r[j], r[(j + 1) % n])) return false;
    }
  }
  return true;
}

/// The box of a ring in the face's plane, grown a little beyond rounding.
struct XyBox {
  double lo_x, hi_x, lo_y, hi_y;
};

XyBox xy_box(const std::vector<Xy>& r) {
  XyBox b{r[0].x, r[0].x, r[0].y, r[0].y};
  for (const Xy& p : r)
    b = {std::min(b.lo_x, p.x), std::max(b.hi_x, p.x), std::min(b.lo_y, p.y), std::max(b.hi_y, p.y)};
  const double m =
      1e-9 * (1.0 + std::max({std::fabs(b.lo_x), std::fabs(b.hi_x), std::fabs(b.lo_y), std::fabs(b.hi_y)}));
  return {b.lo_x - m, b.hi_x + m, b.lo_y - m, b.hi_y + m};
}

/// Two holes may cross or hold each other's points only where their boxes meet (a NaN bound
/// meets everything).
bool xy_boxes_meet(const XyBox& a, const XyBox& b) {
  return !(b.lo_x > a.hi_x || b.hi_x < a.lo_x || b.lo_y > a.hi_y || b.hi_y < a.lo_y);
}

/// The spliced rings of a face must still form a simple polygon with holes.
bool spliced_face_is_valid(const Rings& rings, const Vec3& normal) {
  const auto [u, v] = kernel::geom2d::plane_axes(normal, kernel::geom2d::BasisRule::CrossedX);
  std::vector<std::vector<Xy>> xy;
  for (const auto& r : rings) {
    if (r.size() < 3) return false;
    std::vector<Xy> p;
    p.reserve(r.size());
    for (const Point3& q : r) p.push_back({q.to_vec().dot(u), q.to_vec().dot(v)});
    if (!ring_is_simple(p)) return false;
    xy.push_back(std::move(p));
  }
  for (std::size_t i = 1; i < xy.size(); ++i) {
    for (const Xy& p : xy[i]) {
      if (!point_in_polygon_2d(xy[0], p.x, p.y)) return false;
    }
    if (rings_cross(xy[i], xy[0])) return false;
  }
  // Hole against hole, only where the boxes meet: a sweep along x keeps the many holes of a
  // drilled face from being compared all against all.
  std::vector<XyBox> boxes;
  std::vector<std::size_t> order;
  for (std::size_t i = 1; i < xy.size(); ++i) {
    boxes.push_back(xy_box(xy[i]));
    order.push_back(i);
  }
  const bool finite = std::all_of(boxes.begin(), boxes.end(), [](const XyBox& b) {
    return std::isfinite(b.lo_x) && std::isfinite(b.hi_x) && std::isfinite(b.lo_y) && std::isfinite(b.hi_y);
  });
  auto pair_ok = [&](std::size_t i, std::size_t j) {
    if (rings_cross(xy[i], xy[j])) return false;
    for (const Xy& p : xy[i])
      if (point_in_polygon_2d(xy[j], p.x, p.y)) return false;
    for (const Xy& p : xy[j])
      if (point_in_polygon_2d(xy[i], p.x, p.y)) return false;
    return true;
  };
  if (!finite) {
    for (std::size_t i = 1; i < xy.size(); ++i)
      for (std::size_t j = i + 1; j < xy.size(); ++j)
        if (!pair_ok(i, j)) return false;
    return true;
  }
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return boxes[a - 1].lo_x < boxes[b - 1].lo_x; });
  std::vector<std::size_t> active;
  for (std::size_t i : order) {
    const XyBox& bi = boxes[i - 1];
    std::erase_if(active, [&](std::size_t a) { return boxes[a - 1].hi_x < bi.lo_x; });
    for (std::size_t a : active)
      if (xy_boxes_meet(boxes[a - 1], bi) && !pair_ok(a, i)) return false;
    active.push_back(i);
  }
  return true;
}

}  // namespace

std::expected<Triangles, TessellateError> export_triangles_with_faces(const Object& object,
                                                                      std::uint32_t segments_per_turn) {
  std::vector<Band> bands;
  std::set<std::size_t> rejected;
  std::map<FaceId, Rings> spliced;

  if (segments_per_turn != 0 && object.watertight == kernel::WatertightState::Watertight) {
    const double step = 2.0 * std::numbers::pi / std::clamp<std::uint32_t>(segments_per_turn, 8, 512);

    // Surface groups in first-seen order.
    std::vector<std::pair<kernel::SurfaceRef, std::vector<FaceId>>> groups;
    for (const auto& [f, face] : object.faces) {
      if (!face.surface) continue;
      auto it = std::find_if(groups.begin(), groups.end(),
                             [&](const auto& g) { return g.first.same_surface(*face.surface); });
      if (it == groups.end()) {
        groups.emplace_back(*face.surface, std::vector<FaceId>{});
        it = std::prev(groups.end());
      }
      it->second.push_back(f);
    }
    for (const auto& [claim, faces] : groups) {
      if (auto b = build_group_bands(object, claim, faces)) {
        for (Band& band : *b) bands.push_back(std::move(band));
      }
    }

    std::vector<bool> built(bands.size(), false);
    const VertexEdges vertex_edges(object);
    for (std::size_t pass = 0; pass <= bands.size() + 1; ++pass) {
      // Stations, built once per band.
      for (std::size_t i = 0; i < bands.size(); ++i) {
        if (rejected.contains(i) || built[i]) continue;
        built[i] = true;
        if (!build_stations(object, vertex_edges, bands[i], step)) rejected.insert(i);
      }

      // Splice flat faces against the rims.
      std::map<EdgeId, RimHit> rim_map;
      std::map<std::tuple<std::size_t, RimLevel, VertexId>, std::size_t> station_map;
      std::set<FaceId> banded;
      for (std::size_t i = 0; i < bands.size(); ++i) {
        if (rejected.contains(i)) continue;
        const Band& b = bands[i];
        for (const auto& [e, ls] : b.rim_edges) rim_map[e] = {i, ls.first, ls.second};
        for (std::size_t s = 0; s < b.stations.size(); ++s) {
          if (b.stations[s].bottom_vertex) station_map[{i, RimLevel::Bottom, *b.stations[s].bottom_vertex}] = s;
          if (b.stations[s].top_vertex) station_map[{i, RimLevel::Top, *b.stations[s].top_vertex}] = s;
        }
        banded.insert(b.faces.begin(), b.faces.end());
      }
      spliced.clear();
      std::set<std::size_t> newly;
      for (const auto& [f, face] : object.faces) {
        if (banded.contains(f)) continue;
        std::set<std::size_t> used;
        Rings rings;
        std::vector<kernel::LoopId> loops{face.outer_loop};
        loops.insert(loops.end(), face.inner_loops.begin(), face.inner_loops.end());
        for (kernel::LoopId loop : loops) {
          const auto hes = object.loop_half_edges(loop);
          std::vector<std::optional<RimHit>> hits;
          hits.reserve(hes.size());
          bool any = false;
          for (kernel::HalfEdgeId he : hes) {
            auto it = rim_map.find(object.half_edges.at(he).edge);
            if (it == rim_map.end()) {
              hits.push_back(std::nullopt);
            } else {
              hits.push_back(it->second);
              used.insert(it->second.band);
              any = true;
            }
          }
          if (!any) {
            rings.push_back(object.loop_positions(loop));
            continue;
          }
          auto level_pt = [&](const Station& s, RimLevel l) { return l == RimLevel::Bottom ? s.bottom : s.top; };
          const bool all_same = std::all_of(hits.begin(), hits.end(), [&](const auto& h) {
            return h && h->band == hits[0]->band && h->level == hits[0]->level;
          });
          if (all_same) {
            const Band& b = bands[hits[0]->band];
            std::vector<Point3> ring;
            for (const Station& s : b.stations) ring.push_back(level_pt(s, hits[0]->level));
            const std::size_t segs = b.rim_edges.size() / 2;
            const bool forward = hits.size() == 1 || hits[1]->segment == (hits[0]->segment + 1) % segs;
            if (!forward) std::reverse(ring.begin(), ring.end());
            rings.push_back(std::move(ring));
            continue;
          }
          std::vector<Point3> ring;
          std::size_t k = 0;
          while (k < hes.size()) {
            const kernel::HalfEdge& he = object.half_edges.at(hes[k]);
            if (!hits[k]) {
              ring.push_back(object.vertices.at(he.origin).pos);
              ++k;
              continue;
            }
            const RimHit h = *hits[k];
            std::size_t end = k + 1;
            while (end < hes.size() && hits[end] && hits[end]->band == h.band && hits[end]->level == h.level) ++end;
            const VertexId va = he.origin;
            const VertexId vb = object.half_edges.at(hes[end % hes.size()]).origin;
            const Band& b = bands[h.band];
            ring.push_back(object.vertices.at(va).pos);
            auto sa = station_map.find({h.band, h.level, va});
            auto sb = station_map.find({h.band, h.level, vb});
            if (sa == station_map.end() || sb == station_map.end()) {
              newly.insert(h.band);
            } else {
              const auto& corners = h.level == RimLevel::Bottom ? b.bottom : b.top;
              const long dir = h.segment < corners.size() && corners[h.segment] == va ? 1 : -1;
              const long count = static_cast<long>(b.stations.size());
              long idx = static_cast<long>(sa->second);
              const long target = static_cast<long>(sb->second);
              for (long guard = 0; guard <= count; ++guard) {
                idx += dir;
                if (b.closed) {
                  idx = ((idx % count) + count) % count;
                } else if (idx < 0 || idx >= count) {
                  newly.insert(h.band);
                  break;
                }
                if (idx == target) break;
                ring.push_back(level_pt(b.stations[static_cast<std::size_t>(idx)], h.level));
              }
            }
            k = end;
          }
          rings.push_back(std::move(ring));
        }
        if (used.empty()) continue;
        if (spliced_face_is_valid(rings, face.plane.normal)) {
          spliced[f] = std::move(rings);
        } else {
          newly.insert(used.begin(), used.end());
        }
      }
      bool any_new = false;
      for (std::size_t i : newly) any_new |= rejected.insert(i).second;
      if (!any_new) break;
    }
  }

  Triangles out;
  std::set<FaceId> banded;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (rejected.contains(i)) continue;
    const Band& b = bands[i];
    ZUV_INVARIANT(!b.faces.empty(), "a band has faces");
    banded.insert(b.faces.begin(), b.faces.end());
    const std::size_t n = b.stations.size();
    const bool flip = b.outward != (b.closed ? b.stations[1].angle > b.stations[0].angle
                                             : b.stations[0].angle < b.stations[n - 1].angle);
    const std::size_t quads = b.closed ? n : n - 1;
    for (std::size_t k = 0; k < quads; ++k) {
      const Station& s = b.stations[k];
      const Station& t = b.stations[(k + 1) % n];
      push_triangle(out.positions, s.bottom, t.bottom, t.top, flip);
      push_triangle(out.positions, s.bottom, t.top, s.top, flip);
      out.faces.push_back(b.faces[0]);
      out.faces.push_back(b.faces[0]);
    }
  }

  for (const auto& [f, face] : object.faces) {
    if (banded.contains(f)) continue;
    Rings rings;
    if (auto it = spliced.find(f); it != spliced.end()) {
      rings = it->second;
    } else {
      rings.push_back(object.loop_positions(face.outer_loop));
      for (kernel::LoopId l : face.inner_loops) rings.push_back(object.loop_positions(l));
    }
    if (rings[0].size() < 3) return std::unexpected(TessellateError{TessellateError::Kind::TooFewVertices, f});
    const auto [u, v] = kernel::geom2d::plane_axes(face.plane.normal, kernel::geom2d::BasisRule::CrossedX);
    auto merged = build_polygon_with_holes(rings[0], std::span(rings).subspan(1), u, v);
    if (!merged) return std::unexpected(TessellateError{TessellateError::Kind::UnbridgeableHole, f});
    for (const Triangle& t : ear_clip(*merged)) {
      for (std::uint32_t k : t) {
        out.positions.push_back((*merged)[k].x);
        out.positions.push_back((*merged)[k].y);
        out.positions.push_back((*merged)[k].z);
      }
      out.faces.push_back(f);
    }
  }
  return out;
}

std::expected<std::vector<double>, TessellateError> export_triangles(const Object& object,
                                                                     std::uint32_t segments_per_turn) {
  auto r = export_triangles_with_faces(object, segments_per_turn);
  if (!r) return std::unexpected(r.error());
  return std::move(r->positions);
}

}  // namespace zuv::tessellate::refacet
