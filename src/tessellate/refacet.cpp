// Export re-faceting: bands rebuilt at a uniform step, flat faces spliced against their rims,
// then everything triangulated.
#include "tessellate/refacet.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "kernel/base/error.hpp"
#include "kernel/geom/aabb.hpp"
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
      for (kernel::VertexLink v : {he.origin, object.half_edges.at(he.next).origin}) {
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

/// Where a flat face's edge lies on a band: the band, its rim and the segment along it.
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

/// The box of a ring in the face's plane, grown a little beyond rounding. Seeded with the first
/// point, so that a NaN there stays in the box and sends the face to the all-pairs check.
kernel::Aabb2 xy_box(const std::vector<Xy>& r) {
  kernel::Aabb2 b{r[0].x, r[0].y, r[0].x, r[0].y};
  for (const Xy& p : r) b.add(p.x, p.y);
  const double m =
      1e-9 * (1.0 + std::max({std::fabs(b.lo_x), std::fabs(b.hi_x), std::fabs(b.lo_y), std::fabs(b.hi_y)}));
  return b.grown(m);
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
  std::vector<kernel::Aabb2> boxes;
  std::vector<std::size_t> order;
  for (std::size_t i = 1; i < xy.size(); ++i) {
    boxes.push_back(xy_box(xy[i]));
    order.push_back(i);
  }
  const bool finite = std::all_of(boxes.begin(), boxes.end(), [](const kernel::Aabb2& b) {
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
    const kernel::Aabb2& bi = boxes[i - 1];
    std::erase_if(active, [&](std::size_t a) { return boxes[a - 1].hi_x < bi.lo_x; });
    // Two holes may cross or hold each other's points only where their boxes meet (a NaN bound
    // meets everything).
    for (std::size_t a : active)
      if (boxes[a - 1].meets(bi) && !pair_ok(a, i)) return false;
    active.push_back(i);
  }
  return true;
}

/// The faces that claim one cylinder, in face order; groups in first-seen order.
std::vector<std::pair<kernel::SurfaceRef, std::vector<FaceId>>> surface_groups(const Object& object) {
  std::vector<std::pair<kernel::SurfaceRef, std::vector<FaceId>>> groups;
  for (const auto& [f, face] : object.faces) {
    if (!face.surface()) continue;
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first.same_surface(*face.surface()); });
    if (it == groups.end()) {
      groups.emplace_back(*face.surface(), std::vector<FaceId>{});
      it = std::prev(groups.end());
    }
    it->second.push_back(f);
  }
  return groups;
}

/// The bands of every surface group that forms strips, group after group.
std::vector<Band> find_bands(const Object& object) {
  std::vector<Band> bands;
  for (const auto& [claim, faces] : surface_groups(object)) {
    if (auto b = build_group_bands(object, claim, faces)) {
      for (Band& band : *b) bands.push_back(std::move(band));
    }
  }
  return bands;
}

/// Builds the stations of the bands that are neither rejected nor built yet; a band whose
/// stations cannot be built is rejected.
void build_new_stations(const Object& object, const VertexEdges& vertex_edges, double step, std::vector<Band>& bands,
                        std::vector<bool>& built, std::set<std::size_t>& rejected) {
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (rejected.contains(i) || built[i]) continue;
    built[i] = true;
    if (!build_stations(object, vertex_edges, bands[i], step)) rejected.insert(i);
  }
}

/// Where the kept bands meet the flat faces: their rim edges, the station of each rim vertex
/// that is kept in place, and the faces they replace.
struct RimIndex {
  std::map<EdgeId, RimHit> rims;
  std::map<std::tuple<std::size_t, RimLevel, VertexId>, std::size_t> stations;
  std::set<FaceId> banded;
};

/// The rim index of the bands not rejected (where two share a rim edge, the later one holds it).
RimIndex index_rims(const std::vector<Band>& bands, const std::set<std::size_t>& rejected) {
  RimIndex index;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (rejected.contains(i)) continue;
    const Band& b = bands[i];
    for (const auto& [e, ls] : b.rim_edges) index.rims[e] = {i, ls.first, ls.second};
    for (std::size_t s = 0; s < b.stations.size(); ++s) {
      if (b.stations[s].bottom_vertex) index.stations[{i, RimLevel::Bottom, *b.stations[s].bottom_vertex}] = s;
      if (b.stations[s].top_vertex) index.stations[{i, RimLevel::Top, *b.stations[s].top_vertex}] = s;
    }
    index.banded.insert(b.faces.begin(), b.faces.end());
  }
  return index;
}

Point3 station_point(const Station& s, RimLevel level) { return level == RimLevel::Bottom ? s.bottom : s.top; }

/// Replaces the rim edges in flat faces' loops by the rebuilt rims of the kept bands.
class RimSplicer {
 public:
  RimSplicer(const Object& object, const std::vector<Band>& bands, const RimIndex& index)
      : object_(object), bands_(bands), index_(index) {}

  /// The rings of `face`, outer first, each run of rim edges replaced by the stations of its
  /// band. `used` collects the bands met; a band whose stations a run cannot follow goes to
  /// `failed`.
  Rings splice_face(const kernel::Face& face, std::set<std::size_t>& used, std::set<std::size_t>& failed) const {
    Rings rings;
    std::vector<kernel::LoopLink> loops{face.outer_loop};
    loops.insert(loops.end(), face.holes().begin(), face.holes().end());
    for (kernel::LoopLink loop : loops) {
      const auto hes = object_.loop_half_edges(loop);
      const auto hits = rim_hits(hes, used);
      if (std::none_of(hits.begin(), hits.end(), [](const auto& h) { return h.has_value(); })) {
        rings.push_back(object_.loop_positions(loop));
      } else if (std::all_of(hits.begin(), hits.end(), [&](const auto& h) {
                   return h && h->band == hits[0]->band && h->level == hits[0]->level;
                 })) {
        rings.push_back(whole_rim_ring(hits));
      } else {
        rings.push_back(splice_runs(hes, hits, failed));
      }
    }
    return rings;
  }

 private:
  /// The rim met by each half-edge of a loop, if any.
  std::vector<std::optional<RimHit>> rim_hits(const std::vector<kernel::HalfEdgeId>& hes,
                                              std::set<std::size_t>& used) const {
    std::vector<std::optional<RimHit>> hits;
    hits.reserve(hes.size());
    for (kernel::HalfEdgeId he : hes) {
      auto it = index_.rims.find(object_.key(object_.half_edges.at(he).edge));
      if (it == index_.rims.end()) {
        hits.push_back(std::nullopt);
      } else {
        hits.push_back(it->second);
        used.insert(it->second.band);
      }
    }
    return hits;
  }

  /// A loop that is one whole rim (a cap): that rim's stations, in the loop's direction.
  std::vector<Point3> whole_rim_ring(const std::vector<std::optional<RimHit>>& hits) const {
    const Band& b = bands_[hits[0]->band];
    std::vector<Point3> ring;
    for (const Station& s : b.stations) ring.push_back(station_point(s, hits[0]->level));
    const std::size_t segs = b.rim_edges.size() / 2;
    const bool forward = hits.size() == 1 || hits[1]->segment == (hits[0]->segment + 1) % segs;
    if (!forward) std::reverse(ring.begin(), ring.end());
    return ring;
  }

  /// A loop with runs of rim edges among other edges: each run's end vertices stay, and the
  /// stations between them replace its inner vertices.
  std::vector<Point3> splice_runs(const std::vector<kernel::HalfEdgeId>& hes,
                                  const std::vector<std::optional<RimHit>>& hits, std::set<std::size_t>& failed) const {
    std::vector<Point3> ring;
    std::size_t k = 0;
    while (k < hes.size()) {
      const kernel::HalfEdge& he = object_.half_edges.at(hes[k]);
      if (!hits[k]) {
        ring.push_back(object_.vertices.at(he.origin).pos);
        ++k;
        continue;
      }
      const RimHit h = *hits[k];
      std::size_t end = k + 1;
      while (end < hes.size() && hits[end] && hits[end]->band == h.band && hits[end]->level == h.level) ++end;
      const VertexId va = object_.key(he.origin);
      const VertexId vb = object_.key(object_.half_edges.at(hes[end % hes.size()]).origin);
      ring.push_back(object_.vertices.at(va).pos);
      if (!append_stations_between(ring, h, va, vb)) failed.insert(h.band);
      k = end;
    }
    return ring;
  }

  /// Appends the stations strictly between the stations of `va` and `vb` on the rim of `h`,
  /// walking in the run's direction; false when either vertex has no station or the walk leaves
  /// an open band.
  bool append_stations_between(std::vector<Point3>& ring, const RimHit& h, VertexId va, VertexId vb) const {
    auto sa = index_.stations.find({h.band, h.level, va});
    auto sb = index_.stations.find({h.band, h.level, vb});
    if (sa == index_.stations.end() || sb == index_.stations.end()) return false;
    const Band& b = bands_[h.band];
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
        return false;
      }
      if (idx == target) break;
      ring.push_back(station_point(b.stations[static_cast<std::size_t>(idx)], h.level));
    }
    return true;
  }

  const Object& object_;
  const std::vector<Band>& bands_;
  const RimIndex& index_;
};

/// The rings of every flat face that meets a kept band's rim, spliced; the bands of a face whose
/// spliced rings are no longer a simple polygon with holes go to `failed`.
std::map<FaceId, Rings> splice_flat_faces(const Object& object, const std::vector<Band>& bands, const RimIndex& index,
                                          std::set<std::size_t>& failed) {
  const RimSplicer splicer(object, bands, index);
  std::map<FaceId, Rings> spliced;
  for (const auto& [f, face] : object.faces) {
    if (index.banded.contains(f)) continue;
    std::set<std::size_t> used;
    Rings rings = splicer.splice_face(face, used, failed);
    if (used.empty()) continue;
    if (spliced_face_is_valid(rings, face.plane.normal)) {
      spliced[f] = std::move(rings);
    } else {
      failed.insert(used.begin(), used.end());
    }
  }
  return spliced;
}

/// The cylinder walls rebuilt for export and the flat faces spliced against them.
struct RebuiltWalls {
  std::vector<Band> bands;
  std::set<std::size_t> rejected;   ///< bands whose faces keep their modelled facets
  std::map<FaceId, Rings> spliced;  ///< rings of the flat faces that meet a kept band
};

/// Rebuilds every band at `step` radians and splices the flat faces. A band that fails to splice
/// is rejected and the splice runs again without it, until a pass rejects no band.
RebuiltWalls rebuild_walls(const Object& object, double step) {
  RebuiltWalls walls;
  walls.bands = find_bands(object);
  std::vector<bool> built(walls.bands.size(), false);
  const VertexEdges vertex_edges(object);
  for (std::size_t pass = 0; pass <= walls.bands.size() + 1; ++pass) {
    build_new_stations(object, vertex_edges, step, walls.bands, built, walls.rejected);
    const RimIndex index = index_rims(walls.bands, walls.rejected);
    std::set<std::size_t> failed;
    walls.spliced = splice_flat_faces(object, walls.bands, index, failed);
    bool any_new = false;
    for (std::size_t i : failed) any_new |= walls.rejected.insert(i).second;
    if (!any_new) break;
  }
  return walls;
}

/// Appends two triangles per station step of every kept band and returns the faces they replace.
std::set<FaceId> append_band_walls(const RebuiltWalls& walls, Triangles& out) {
  std::set<FaceId> banded;
  for (std::size_t i = 0; i < walls.bands.size(); ++i) {
    if (walls.rejected.contains(i)) continue;
    const Band& b = walls.bands[i];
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
  return banded;
}

/// Calls fn(merged ring, triangle, face) for every triangle of every face outside `banded`, from
/// its spliced rings where it has them, ear-clipped.
template <class F>
std::expected<void, TessellateError> visit_flat_faces(const Object& object, const std::set<FaceId>& banded,
                                                      const std::map<FaceId, Rings>& spliced, F&& fn) {
  for (const auto& [f, face] : object.faces) {
    if (banded.contains(f)) continue;
    Rings own;
    const Rings* rings = &own;
    if (const auto it = spliced.find(f); it != spliced.end()) {
      rings = &it->second;
    } else {
      own = face_rings(object, face);
    }
    auto merged = face_polygon(f, face.plane.normal, *rings);
    if (!merged) return std::unexpected(merged.error());
    for (const Triangle& t : ear_clip(*merged)) fn(*merged, t, f);
  }
  return {};
}

/// Appends every face outside `banded`, from its spliced rings where it has them, ear-clipped.
std::expected<void, TessellateError> append_flat_faces(const Object& object, const std::set<FaceId>& banded,
                                                       const std::map<FaceId, Rings>& spliced, Triangles& out) {
  // A ring of n corners with h holes clips to n − 2 + 2h triangles (n counting the holes'
  // corners): room for them all at once, so a large solid's triangles are not copied as they grow.
  const std::size_t holes = object.loops.size() - std::min(object.loops.size(), object.faces.size());
  const std::size_t estimate =
      object.half_edges.size() + 4 * holes - std::min(object.half_edges.size(), 2 * object.faces.size());
  out.positions.reserve(out.positions.size() + 9 * estimate);
  out.faces.reserve(out.faces.size() + estimate);
  return visit_flat_faces(object, banded, spliced,
                          [&](const std::vector<RingVertex>& merged, const Triangle& t, FaceId f) {
                            for (std::uint32_t k : t) {
                              out.positions.push_back(merged[k].x);
                              out.positions.push_back(merged[k].y);
                              out.positions.push_back(merged[k].z);
                            }
                            out.faces.push_back(f);
                          });
}

}  // namespace

std::expected<Triangles, TessellateError> export_triangles_with_faces(const Object& object,
                                                                      std::uint32_t segments_per_turn) {
  RebuiltWalls walls;
  if (segments_per_turn != 0 && object.watertight == kernel::WatertightState::Watertight) {
    walls = rebuild_walls(object, 2.0 * std::numbers::pi / std::clamp<std::uint32_t>(segments_per_turn, 8, 512));
  }
  Triangles out;
  const std::set<FaceId> banded = append_band_walls(walls, out);
  if (auto flat = append_flat_faces(object, banded, walls.spliced, out); !flat) return std::unexpected(flat.error());
  return out;
}

std::expected<std::vector<double>, TessellateError> export_triangles(const Object& object,
                                                                     std::uint32_t segments_per_turn) {
  auto r = export_triangles_with_faces(object, segments_per_turn);
  if (!r) return std::unexpected(r.error());
  return std::move(r->positions);
}

std::expected<void, TessellateError> visit_export_triangles(const Object& object, std::uint32_t segments_per_turn,
                                                            const std::function<void(std::span<const double, 9>)>& fn) {
  RebuiltWalls walls;
  if (segments_per_turn != 0 && object.watertight == kernel::WatertightState::Watertight) {
    walls = rebuild_walls(object, 2.0 * std::numbers::pi / std::clamp<std::uint32_t>(segments_per_turn, 8, 512));
  }
  Triangles bands;
  const std::set<FaceId> banded = append_band_walls(walls, bands);
  for (std::size_t k = 0; k + 9 <= bands.positions.size(); k += 9)
    fn(std::span<const double, 9>(bands.positions.data() + k, 9));
  bands = {};
  return visit_flat_faces(object, banded, walls.spliced,
                          [&](const std::vector<RingVertex>& merged, const Triangle& t, FaceId) {
                            double c[9];
                            for (std::size_t k = 0; k < 3; ++k) {
                              c[3 * k] = merged[t[k]].x;
                              c[3 * k + 1] = merged[t[k]].y;
                              c[3 * k + 2] = merged[t[k]].z;
                            }
                            fn(std::span<const double, 9>(c));
                          });
}

}  // namespace zuv::tessellate::refacet
