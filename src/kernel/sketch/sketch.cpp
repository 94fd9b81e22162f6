// Sketch records, look-ups, curve chains and adding segments as a planar arrangement.
#include "kernel/sketch/sketch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "kernel/geom/geom2d.hpp"

namespace zuv::kernel {

// ---- Errors ----------------------------------------------------------------------------

namespace {

struct SketchErrorText {
  std::string_view name;
  std::string_view message;
};

constexpr std::array<SketchErrorText, kSketchErrorKindCount> kSketchErrorTexts{{
    {"PointOffPlane", "input point {} is off the sketch plane"},
    {"DegenerateSegment", "segment endpoints coincide"},
    {"UnknownEdge", "no such edge in this sketch"},
    {"UnknownVertex", "no such vertex in this sketch"},
    {"UnknownRegion", "no such region in this sketch"},
    {"WouldRetopologize", "the move would cross or merge sketch geometry"},
    {"UnknownIsland", "no such island in this sketch"},
    {"MalformedRegion", "region boundary does not form a valid profile"},
    {"DegenerateCurve", "curve radius is degenerate"},
    {"UnknownCurve", "no such curve chain in this sketch"},
    {"CurveNotAnalytic", "the curve chain carries no analytic circle"},
    {"CurveNotRefacetable", "only a whole, untouched circle can be re-faceted"},
    {"SegmentsBelowFloor", "a circle needs at least {} segments"},
    {"SegmentsAboveCap", "a circle allows at most {} segments"},
    {"RestoreConflicts", "the restored outline would cross geometry drawn since the extrusion"},
    {"OffsetTooSmall", "offset distance is too small to produce a boundary"},
    {"OffsetCollapsed", "the offset distance collapses the boundary"},
}};

std::string fill(std::string_view pattern, std::uint64_t value) {
  std::string out(pattern);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, std::to_string(value));
  return out;
}

}  // namespace

std::string_view name(SketchErrorKind kind) { return kSketchErrorTexts[static_cast<std::size_t>(kind)].name; }

std::string_view SketchError::name() const { return kernel::name(kind); }

std::string SketchError::message() const {
  const std::string_view pattern = kSketchErrorTexts[static_cast<std::size_t>(kind)].message;
  switch (kind) {
    case SketchErrorKind::PointOffPlane: return fill(pattern, which);
    case SketchErrorKind::SegmentsBelowFloor: return fill(pattern, MIN_CIRCLE_SEGMENTS);
    case SketchErrorKind::SegmentsAboveCap: return fill(pattern, MAX_CIRCLE_SEGMENTS);
    default: return std::string(pattern);
  }
}

std::string SketchError::debug() const {
  std::string out(name());
  if (kind == SketchErrorKind::PointOffPlane) out += " { which: " + std::to_string(which) + " }";
  return out;
}

// ---- Frame and construction ------------------------------------------------------------

PlaneFrame PlaneFrame::of(const Plane& plane) {
  auto [u, v] = geom2d::plane_axes(plane.normal);
  return PlaneFrame{u, v, Point3::from_vec(plane.normal * plane.d)};
}

Sketch Sketch::on_plane(const Plane& plane) {
  Sketch s;
  s.plane = plane;
  return s;
}

// ---- Look-ups --------------------------------------------------------------------------

std::optional<SketchEdgeId> Sketch::edge_between(SketchVertexId a, SketchVertexId b) const {
  for (const auto& [key, e] : edges) {
    if ((e.from == a && e.to == b) || (e.from == b && e.to == a)) return key;
  }
  return std::nullopt;
}

std::optional<SketchEdgeId> Sketch::edge_at_positions(const Point3& p, const Point3& q) const {
  auto near = [](const Point3& x, const Point3& y) { return distance_squared(x, y) <= tol::POINT_MERGE_SQ; };
  for (const auto& [key, e] : edges) {
    const Point3& f = vertices.at(e.from).position;
    const Point3& t = vertices.at(e.to).position;
    if ((near(f, p) && near(t, q)) || (near(f, q) && near(t, p))) return key;
  }
  return std::nullopt;
}

bool Sketch::vertex_has_edges(SketchVertexId v) const {
  for (const auto& [key, e] : edges) {
    if (e.from == v || e.to == v) return true;
  }
  return false;
}

std::vector<SketchEdgeId> Sketch::curve_edges(SketchCurveId curve) const {
  std::vector<SketchEdgeId> out;
  for (const auto& [key, e] : edges) {
    if (e.curve == curve) out.push_back(key);
  }
  return out;
}

std::optional<SketchVertexId> Sketch::find_or_plan_vertex(const Point3& p) const {
  for (const auto& [key, v] : vertices) {
    if (distance_squared(v.position, p) <= tol::POINT_MERGE_SQ) return key;
  }
  return std::nullopt;
}

SketchVertexId Sketch::find_or_create_vertex(const Point3& p, std::vector<SketchVertexId>& created) {
  if (auto found = find_or_plan_vertex(p)) return *found;
  SketchVertexId k = vertices.insert(SketchVertex{p});
  created.push_back(k);
  return k;
}

// ---- Curve chains ----------------------------------------------------------------------

std::expected<SketchCurveId, SketchError> Sketch::begin_curve_with_kind(const Point3& center, double radius,
                                                                        CurveKind kind) {
  if (!(std::abs(plane.signed_distance(center)) <= tol::POINT_MERGE)) {
    return std::unexpected(SketchError::point_off_plane(0));
  }
  if (!std::isfinite(radius) || !(radius > tol::POINT_MERGE)) return std::unexpected(SketchErrorKind::DegenerateCurve);
  SketchCurveId k = curves.insert(CurveAnalytic{center, radius, kind});
  current_curve = k;
  return k;
}

// ---- Segment intersection --------------------------------------------------------------

namespace {

constexpr double kEps = 1e-9;
constexpr double kParallel = 1e-18;

double cross2(Vec2 p, Vec2 q) { return p.x * q.y - p.y * q.x; }
Vec2 sub2(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
double dot2(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
bool interior(double t) { return t > kEps && t < 0.999999999; }

}  // namespace

std::optional<Intersection2D> seg_seg_intersections_2d(const SlotMap<SketchVertexId, SketchVertex>& vertices,
                                                       SketchVertexId from, SketchVertexId to,
                                                       const PlaneFrame& frame, Vec2 a2, Vec2 b2, Vec2 c2, Vec2 d2) {
  const Vec2 r = sub2(b2, a2);
  const Vec2 e = sub2(d2, c2);
  const double rxe = cross2(r, e);
  if (std::abs(rxe) >= kParallel) {
    const Vec2 ca = sub2(c2, a2);
    const double t = cross2(ca, e) / rxe;
    const double s = cross2(ca, r) / rxe;
    Point3 point;
    if (std::abs(s) < kEps) {
      point = vertices.at(from).position;
    } else if (std::abs(s - 1.0) < kEps) {
      point = vertices.at(to).position;
    } else {
      point = frame.lift(Vec2{c2.x + s * e.x, c2.y + s * e.y});
    }
    if (interior(t) && interior(s)) return Crossing{t, s, point};
    if (interior(s) && std::min(std::abs(t), std::abs(t - 1.0)) < kEps) return TouchesEdge{s, point};
    if (interior(t) && (std::abs(s) < kEps || std::abs(s - 1.0) < kEps)) return TouchesSegment{t, point};
    return std::nullopt;
  }

  const double rlen = std::sqrt(dot2(r, r));
  if (rlen < kEps) return std::nullopt;
  if (std::abs(cross2(r, sub2(c2, a2))) / rlen > kEps) return std::nullopt;

  Overlap ov;
  const double rr = dot2(r, r);
  const double tc = dot2(sub2(c2, a2), r) / rr;
  const double td = dot2(sub2(d2, a2), r) / rr;
  for (double tp : {tc, td}) {
    if (!interior(tp)) continue;
    ov.seg_params.push_back(tp);
    ov.seg_points.push_back(vertices.at(std::abs(tp - tc) < kEps ? from : to).position);
  }
  const double ee = dot2(e, e);
  if (std::sqrt(ee) >= kEps) {
    const double sa = dot2(sub2(a2, c2), e) / ee;
    const double sb = dot2(sub2(b2, c2), e) / ee;
    if (interior(sa)) {
      ov.edge_params.push_back(sa);
      ov.edge_points.push_back(frame.lift(a2));
    }
    if (interior(sb)) {
      ov.edge_params.push_back(sb);
      ov.edge_points.push_back(frame.lift(b2));
    }
  }
  if (ov.seg_params.empty() && ov.edge_params.empty()) return std::nullopt;
  return ov;
}

// ---- Adding segments -------------------------------------------------------------------

std::expected<SegmentAdded, SketchError> Sketch::add_segment(const Point3& a, const Point3& b) {
  // Every refusal of the insertion happens before its first change, so it runs in place.
  return insert_segment(a, b, true);
}

std::expected<SegmentAdded, SketchError> Sketch::add_segment_inner(const Point3& a, const Point3& b) {
  return insert_segment(a, b, true);
}

std::expected<SegmentAdded, SketchError> Sketch::add_segment_full_recompute(const Point3& a, const Point3& b) {
  return insert_segment(a, b, false);
}

namespace {

/// (parameter along an existing edge, point) pairs at which that edge must be split.
struct ExistingEdgeSplit {
  std::vector<std::pair<double, Point3>> cuts;
  SketchEdgeId edge;
};

/// Drops, from a list sorted by parameter, every entry within 1e-9 of the last one kept.
template <class T, class Param>
void dedup_sorted(std::vector<T>& xs, Param param) {
  std::vector<T> kept;
  kept.reserve(xs.size());
  for (auto& x : xs) {
    if (!kept.empty() && param(x) - param(kept.back()) < kEps) continue;
    kept.push_back(std::move(x));
  }
  xs = std::move(kept);
}

}  // namespace

std::expected<SegmentAdded, SketchError> Sketch::insert_segment(const Point3& a, const Point3& b, bool local) {
  // NaN-safe: a non-finite point never lies on the plane.
  if (!(std::abs(plane.signed_distance(a)) <= tol::POINT_MERGE)) return std::unexpected(SketchError::point_off_plane(0));
  if (!(std::abs(plane.signed_distance(b)) <= tol::POINT_MERGE)) return std::unexpected(SketchError::point_off_plane(1));

  const std::optional<SketchVertexId> sa = find_or_plan_vertex(a);
  const std::optional<SketchVertexId> sb = find_or_plan_vertex(b);
  const Point3 p0 = sa ? vertices.at(*sa).position : a;
  const Point3 p1 = sb ? vertices.at(*sb).position : b;
  if (distance_squared(p0, p1) <= tol::POINT_MERGE_SQ) return std::unexpected(SketchErrorKind::DegenerateSegment);

  const PlaneFrame frame = PlaneFrame::of(plane);
  const Vec2 a2 = frame.project(p0);
  const Vec2 b2 = frame.project(p1);

  // Only edges whose boxes come near the segment's box can yield a hit: every hit lies on both
  // segments up to parameter tolerances of 1e-9 times their lengths.
  const double seg_len = std::max(std::abs(b2.x - a2.x), std::abs(b2.y - a2.y));
  const double lo_x = std::min(a2.x, b2.x), hi_x = std::max(a2.x, b2.x);
  const double lo_y = std::min(a2.y, b2.y), hi_y = std::max(a2.y, b2.y);

  std::vector<double> cut_list{0.0, 1.0};
  std::vector<ExistingEdgeSplit> split_list;
  for (const auto& [key, e] : edges) {
    const Vec2 c2 = frame.project(vertices.at(e.from).position);
    const Vec2 d2 = frame.project(vertices.at(e.to).position);
    const double edge_len = std::max(std::abs(d2.x - c2.x), std::abs(d2.y - c2.y));
    const double margin = 1e-8 * (1.0 + seg_len + edge_len);
    if (std::max(c2.x, d2.x) < lo_x - margin || std::min(c2.x, d2.x) > hi_x + margin ||
        std::max(c2.y, d2.y) < lo_y - margin || std::min(c2.y, d2.y) > hi_y + margin) {
      continue;
    }
    auto hit = seg_seg_intersections_2d(vertices, e.from, e.to, frame, a2, b2, c2, d2);
    if (!hit) continue;
    std::vector<std::pair<double, Point3>> own;
    if (auto* c = std::get_if<Crossing>(&*hit)) {
      if (interior(c->t)) cut_list.push_back(c->t);
      if (interior(c->s)) own.emplace_back(c->s, c->point);
    } else if (auto* te = std::get_if<TouchesEdge>(&*hit)) {
      if (interior(te->s)) own.emplace_back(te->s, te->point);
    } else if (auto* ts = std::get_if<TouchesSegment>(&*hit)) {
      if (interior(ts->t)) cut_list.push_back(ts->t);
    } else if (auto* ov = std::get_if<Overlap>(&*hit)) {
      for (double t : ov->seg_params) {
        if (interior(t)) cut_list.push_back(t);
      }
      for (std::size_t i = 0; i < ov->edge_params.size(); ++i) {
        if (interior(ov->edge_params[i])) own.emplace_back(ov->edge_params[i], ov->edge_points[i]);
      }
    }
    if (!own.empty()) split_list.push_back(ExistingEdgeSplit{std::move(own), key});
  }

  // From here on nothing can fail.
  SegmentAdded out;
  const SketchVertexId start = sa ? *sa : vertices.insert(SketchVertex{p0});
  if (!sa) out.new_vertices.push_back(start);
  const SketchVertexId end = sb ? *sb : vertices.insert(SketchVertex{p1});
  if (!sb) out.new_vertices.push_back(end);

  for (ExistingEdgeSplit& split : split_list) {
    auto& cuts = split.cuts;
    std::stable_sort(cuts.begin(), cuts.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    dedup_sorted(cuts, [](const auto& x) { return x.first; });
    std::erase_if(cuts, [](const auto& x) { return !interior(x.first); });
    if (cuts.empty()) continue;
    const SketchEdge old = edges.at(split.edge);
    std::vector<SketchVertexId> chain{old.from};
    for (const auto& [s, point] : cuts) chain.push_back(find_or_create_vertex(point, out.new_vertices));
    chain.push_back(old.to);
    edges.remove(split.edge);
    std::vector<SketchEdgeId> pieces;
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      // Two split points closer than 1e-9 snap to one vertex; a piece from it to itself is no edge.
      if (chain[i] == chain[i + 1]) continue;
      pieces.push_back(edges.insert(SketchEdge{chain[i], chain[i + 1], old.curve}));
    }
    out.split_edges.emplace_back(split.edge, std::move(pieces));
  }

  std::stable_sort(cut_list.begin(), cut_list.end());
  dedup_sorted(cut_list, [](double t) { return t; });
  std::vector<SketchVertexId> chain;
  chain.reserve(cut_list.size());
  for (double t : cut_list) {
    if (std::abs(t) < kEps) {
      chain.push_back(start);
    } else if (std::abs(t - 1.0) < kEps) {
      chain.push_back(end);
    } else {
      chain.push_back(find_or_create_vertex(p0 + (p1 - p0) * t, out.new_vertices));
    }
  }

  // Edges joining two chain vertices, found in one pass; new pieces join the list as they go in.
  std::vector<SketchVertexId> chain_sorted = chain;
  std::sort(chain_sorted.begin(), chain_sorted.end());
  auto on_chain = [&](SketchVertexId v) { return std::binary_search(chain_sorted.begin(), chain_sorted.end(), v); };
  std::vector<SketchEdgeId> joining;
  for (const auto& [key, e] : edges) {
    if (on_chain(e.from) && on_chain(e.to)) joining.push_back(key);
  }
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    const SketchVertexId x = chain[i];
    const SketchVertexId y = chain[i + 1];
    std::optional<SketchEdgeId> existing;
    for (SketchEdgeId k : joining) {
      const SketchEdge& e = edges.at(k);
      if (((e.from == x && e.to == y) || (e.from == y && e.to == x)) && (!existing || k < *existing)) existing = k;
    }
    if (existing) {
      SketchEdge& e = edges.at_mut(*existing);
      if (current_curve && !e.curve) e.curve = current_curve;
      continue;
    }
    if (distance_squared(vertices.at(x).position, vertices.at(y).position) <= tol::POINT_MERGE_SQ) continue;
    SketchEdgeId k = edges.insert(SketchEdge{x, y, current_curve});
    joining.push_back(k);
    out.new_edges.push_back(k);
  }

  if (local) {
    if (out.new_edges.empty() && out.split_edges.empty()) return out;  // nothing structural changed
    std::vector<SketchVertexId> seeds = chain;
    std::vector<SketchEdgeId> fresh = out.new_edges;
    std::vector<SketchEdgeId> dead;
    for (const auto& [gone, pieces] : out.split_edges) {
      dead.push_back(gone);
      for (SketchEdgeId k : pieces) {
        fresh.push_back(k);
        seeds.push_back(edges.at(k).from);
        seeds.push_back(edges.at(k).to);
      }
    }
    update_component(seeds, std::move(fresh), dead, out);
    return out;
  }
  RegionDiff diff = recompute_regions_with_diff();
  out.regions_added = std::move(diff.regions_added);
  out.regions_removed = std::move(diff.regions_removed);
  recompute_islands();
  return out;
}

void Sketch::update_component(const std::vector<SketchVertexId>& seed_list, std::vector<SketchEdgeId> fresh,
                              const std::vector<SketchEdgeId>& dead, SegmentAdded& out) {
  // An insertion only joins and subdivides: every changed edge ends up in the one component
  // C through the new segment's vertices, and every old island lies inside C or away from it.
  std::vector<SketchVertexId> seeds = seed_list;
  std::sort(seeds.begin(), seeds.end());
  std::sort(fresh.begin(), fresh.end());
  auto is_seed = [&](SketchVertexId v) { return std::binary_search(seeds.begin(), seeds.end(), v); };
  auto is_fresh = [&](SketchEdgeId e) { return std::binary_search(fresh.begin(), fresh.end(), e); };

  std::vector<SketchEdgeId> probes = dead;  // old edges whose islands lie in C
  for (const auto& [key, e] : edges) {
    if ((is_seed(e.from) || is_seed(e.to)) && !is_fresh(key)) probes.push_back(key);
  }
  std::vector<SketchIslandId> touched;  // in slot order
  for (const auto& [key, isl] : islands) {
    for (SketchEdgeId p : probes) {
      if (std::binary_search(isl.edges.begin(), isl.edges.end(), p)) {
        touched.push_back(key);
        break;
      }
    }
  }

  std::vector<SketchEdgeId> comp = fresh;
  for (SketchIslandId k : touched) {
    for (SketchEdgeId e : islands.at(k).edges) {
      if (edges.contains(e)) comp.push_back(e);
    }
  }
  std::sort(comp.begin(), comp.end());
  comp.erase(std::unique(comp.begin(), comp.end()), comp.end());

  // Regions: a component that is still a tree has no face and no outline before or after, and
  // every other component traces exactly as before, so the regions cannot change.
  std::vector<SketchVertexId> verts;
  verts.reserve(comp.size() * 2);
  for (SketchEdgeId e : comp) {
    verts.push_back(edges.at(e).from);
    verts.push_back(edges.at(e).to);
  }
  std::sort(verts.begin(), verts.end());
  verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
  if (comp.size() + 1 != verts.size()) {
    RegionDiff diff = recompute_regions_with_diff();
    out.regions_added = std::move(diff.regions_added);
    out.regions_removed = std::move(diff.regions_removed);
  }

  // Islands, as the full recompute assigns them: C goes to the touched island with the
  // smallest live edge (the smaller island key on ties); the other touched islands go, in
  // slot order; C is inserted only when no touched island qualifies.
  std::optional<SketchIslandId> keeper;
  std::optional<SketchEdgeId> keeper_edge;
  for (SketchIslandId k : touched) {
    std::optional<SketchEdgeId> smallest;
    for (SketchEdgeId e : islands.at(k).edges) {
      if (edges.contains(e) && (!smallest || e < *smallest)) smallest = e;
    }
    if (smallest && (!keeper_edge || *smallest < *keeper_edge)) {
      keeper = k;
      keeper_edge = smallest;
    }
  }
  for (SketchIslandId k : touched) {
    if (k != keeper) islands.remove(k);
  }
  if (keeper) {
    islands.at_mut(*keeper).edges = std::move(comp);
  } else {
    islands.insert(SketchIsland{std::move(comp)});
  }
}

// ---- Invariant check -------------------------------------------------------------------

std::optional<std::string> Sketch::validate() const {
  std::vector<int> island_count(edges.slot_capacity(), 0);
  for (const auto& [key, e] : edges) {
    if (!vertices.contains(e.from) || !vertices.contains(e.to)) return "edge " + key.debug() + " has a dead end vertex";
    if (e.from == e.to) return "edge " + key.debug() + " joins a vertex to itself";
    if (e.curve && !curves.contains(*e.curve)) return "edge " + key.debug() + " names a dead curve";
  }
  for (const auto& [key, e] : edges) {
    if (auto other = edge_between(e.from, e.to); other && *other != key) {
      return "edges " + other->debug() + " and " + key.debug() + " join the same vertices";
    }
  }
  for (const auto& [key, r] : regions) {
    for (SketchVertexId v : r.outer) {
      if (!vertices.contains(v)) return "region " + key.debug() + " names a dead vertex";
    }
    for (const auto& h : r.holes) {
      for (SketchVertexId v : h) {
        if (!vertices.contains(v)) return "region " + key.debug() + " names a dead vertex";
      }
    }
  }
  for (const auto& [key, isl] : islands) {
    for (SketchEdgeId e : isl.edges) {
      if (!edges.contains(e)) return "island " + key.debug() + " names a dead edge";
      if (++island_count[e.index] > 1) return "edge " + e.debug() + " is in two islands";
    }
  }
  for (const auto& [key, e] : edges) {
    if (island_count[key.index] != 1) return "edge " + key.debug() + " is in no island";
  }
  if (current_curve && !curves.contains(*current_curve)) return std::string("current curve is dead");
  return std::nullopt;
}

}  // namespace zuv::kernel
