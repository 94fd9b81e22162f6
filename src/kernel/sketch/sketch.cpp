// Sketch records, look-ups, curve chains and adding segments as a planar arrangement.
#include "kernel/sketch/sketch.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <tuple>
#include <utility>

#include "kernel/geom/geom2d.hpp"
#include "kernel/sketch/arrangement_index.hpp"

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

std::string_view error_name(SketchErrorKind kind) { return kSketchErrorTexts[static_cast<std::size_t>(kind)].name; }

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
  std::string out(error_name(kind));
  if (kind == SketchErrorKind::PointOffPlane) out += " { which: " + std::to_string(which) + " }";
  return out;
}

// ---- Frame and construction ------------------------------------------------------------

PlaneFrame PlaneFrame::of(const Plane& plane) {
  auto [u, v] = geom2d::plane_axes(plane.normal);
  return PlaneFrame{u, v, Point3::from_vec(plane.normal * plane.d)};
}

HistoryStamp HistoryStamp::fresh() {
  static std::atomic<std::uint64_t> last{0};
  HistoryStamp s;
  s.tag_ = std::make_shared<const std::uint64_t>(last.fetch_add(1, std::memory_order_relaxed) + 1);
  return s;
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
  if (cache.index && cache.index->matches(*this)) return cache.index->vertex_near(p);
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

SketchVertexId Sketch::vertex_at(const Point3& p, ArrangementIndex* ix, std::vector<SketchVertexId>& created) {
  if (ix == nullptr) return find_or_create_vertex(p, created);
  if (auto found = ix->vertex_near(p)) return *found;
  SketchVertexId k = vertices.insert(SketchVertex{p});
  ix->add_vertex(k, p);
  created.push_back(k);
  return k;
}

ArrangementIndex* Sketch::writable_index() {
  if (!cache.index || !cache.index->matches(*this)) return nullptr;
  // A copy drawing into an index it shares takes it over: copying it would cost as much as
  // rebuilding it, and the copy that draws is nearly always the one that goes on drawing.
  if (cache.index.use_count() > 1) cache.owner = cache.index->take_over();
  return cache.index.get();
}

// ---- Curve chains ----------------------------------------------------------------------

std::expected<SketchCurveId, SketchError> Sketch::begin_curve_with_kind(const Point3& center, double radius,
                                                                        CurveKind kind) {
  if (!plane.holds(center)) {
    return std::unexpected(SketchError::point_off_plane(0));
  }
  if (!std::isfinite(radius) || !(radius > tol::POINT_MERGE)) return std::unexpected(SketchErrorKind::DegenerateCurve);
  SketchCurveId k = curves.insert(CurveAnalytic{center, radius, kind});
  current_curve = k;
  return k;
}

// ---- Segment intersection --------------------------------------------------------------

namespace {

// Every test below is a distance in metres against the point tolerance: parameters are scaled
// by the length they run along, and "parallel" means both ends of one segment lie within the
// tolerance of the other's line. So noise below the tolerance never changes the outcome,
// whatever the segments' lengths or angle.
constexpr double kEps = tol::POINT_MERGE;

double cross2(Vec2 p, Vec2 q) { return p.x * q.y - p.y * q.x; }
Vec2 sub2(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
double dot2(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
double len2(Vec2 a) { return std::hypot(a.x, a.y); }

/// Parameter t along a segment of length `len` lies more than the tolerance from both ends.
bool interior(double t, double len) { return t * len > kEps && (1.0 - t) * len > kEps; }
/// Parameter t lies within the tolerance of the start (or of the end) of a segment of length `len`.
bool at_start(double t, double len) { return std::abs(t) * len < kEps; }
bool at_end(double t, double len) { return std::abs(t - 1.0) * len < kEps; }
/// At either end, or between them.
bool within(double t, double len) { return t * len >= -kEps && (1.0 - t) * len >= -kEps; }

double length_between(const CowSlotMap<SketchVertexId, SketchVertex>& vertices, SketchVertexId a, SketchVertexId b) {
  return distance(vertices.at(a).position, vertices.at(b).position);
}

}  // namespace

std::optional<Intersection2D> seg_seg_intersections_2d(const CowSlotMap<SketchVertexId, SketchVertex>& vertices,
                                                       SketchVertexId from, SketchVertexId to, const PlaneFrame& frame,
                                                       Vec2 a2, Vec2 b2, Vec2 c2, Vec2 d2) {
  const Vec2 r = sub2(b2, a2);
  const Vec2 e = sub2(d2, c2);
  const double rl = len2(r), el = len2(e);
  if (!(rl >= kEps) || !(el >= kEps)) return std::nullopt;
  // Signed distances of the edge's ends from the segment's line, and of the segment's ends
  // from the edge's line.
  const double dc = cross2(r, sub2(c2, a2)) / rl, dd = cross2(r, sub2(d2, a2)) / rl;
  const double da = cross2(e, sub2(a2, c2)) / el, db = cross2(e, sub2(b2, c2)) / el;
  const bool near_c = std::abs(dc) <= kEps, near_d = std::abs(dd) <= kEps;
  const bool near_a = std::abs(da) <= kEps, near_b = std::abs(db) <= kEps;

  if (!((near_c && near_d) || (near_a && near_b))) {
    auto edge_point = [&](double s) {
      if (at_start(s, el)) return vertices.at(from).position;
      if (at_end(s, el)) return vertices.at(to).position;
      return frame.lift(Vec2{c2.x + s * e.x, c2.y + s * e.y});
    };
    auto classify = [&](double t, double s) -> std::optional<Intersection2D> {
      if (!within(t, rl) || !within(s, el)) return std::nullopt;
      const bool ti = interior(t, rl), si = interior(s, el);
      if (ti && si) return Crossing{t, s, edge_point(s)};
      if (si) return TouchesEdge{s, edge_point(s)};
      if (ti) return TouchesSegment{t, edge_point(s)};
      return std::nullopt;
    };
    // An end lying on the other's line is taken where it lies (its projection), not where the
    // two lines meet: at shallow angles that meeting point can be far away.
    auto proj_on_edge = [&](Vec2 p) { return dot2(sub2(p, c2), e) / (el * el); };
    auto proj_on_seg = [&](Vec2 p) { return dot2(sub2(p, a2), r) / (rl * rl); };
    if (near_a) {
      if (auto hit = classify(0.0, proj_on_edge(a2))) return hit;
    }
    if (near_b) {
      if (auto hit = classify(1.0, proj_on_edge(b2))) return hit;
    }
    if (near_c) {
      if (auto hit = classify(proj_on_seg(c2), 0.0)) return hit;
    }
    if (near_d) {
      if (auto hit = classify(proj_on_seg(d2), 1.0)) return hit;
    }
    if (near_a || near_b || near_c || near_d) return std::nullopt;
    if ((da > 0.0) == (db > 0.0) || (dc > 0.0) == (dd > 0.0)) return std::nullopt;
    return classify(da / (da - db), dc / (dc - dd));
  }

  // Collinear within the tolerance.
  Overlap ov;
  const double tc = dot2(sub2(c2, a2), r) / (rl * rl);
  const double td = dot2(sub2(d2, a2), r) / (rl * rl);
  if (interior(tc, rl)) {
    ov.seg_params.push_back(tc);
    ov.seg_points.push_back(vertices.at(from).position);
  }
  if (interior(td, rl)) {
    ov.seg_params.push_back(td);
    ov.seg_points.push_back(vertices.at(to).position);
  }
  const double sa = dot2(sub2(a2, c2), e) / (el * el);
  const double sb = dot2(sub2(b2, c2), e) / (el * el);
  if (interior(sa, el)) {
    ov.edge_params.push_back(sa);
    ov.edge_points.push_back(frame.lift(a2));
  }
  if (interior(sb, el)) {
    ov.edge_params.push_back(sb);
    ov.edge_points.push_back(frame.lift(b2));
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

/// Drops, from a list sorted by parameter along a segment of length `len`, every entry less
/// than the point tolerance beyond the last one kept.
template <class T, class Param>
void dedup_sorted(std::vector<T>& xs, double len, Param param) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (kept > 0 && (param(xs[i]) - param(xs[kept - 1])) * len < kEps) continue;
    if (kept != i) xs[kept] = std::move(xs[i]);
    ++kept;
  }
  xs.resize(kept);
}

}  // namespace

// The insertion of one segment, stage by stage: the ends snapped to vertices, the hits with the
// edges near it, then (nothing can fail from there) the split edges, the chain of vertices along
// the segment, the edges joining them, and the regions and islands brought up to date.
struct Sketch::SegmentInsertion {
  SegmentInsertion(Sketch& sketch, ArrangementIndex* index) : s(sketch), ix(index) {}

  /// (parameter along an existing edge, point) pairs at which that edge must be split: one for a
  /// crossing or a touch, at most two for an overlap.
  struct ExistingEdgeSplit {
    std::array<std::pair<double, Point3>, 2> cuts{};
    std::size_t count = 0;
    SketchEdgeId edge;
    /// The edge's length, as `length_between` gives it.
    double length = 0.0;
  };

  std::expected<void, SketchError> snap_ends(const Point3& a, const Point3& b);
  void find_hits();
  void place_ends();
  void split_edges();
  void build_chain();
  void join_chain();
  void update_local();
  void update_whole();
  void update_plain(bool local);
  /// Whether every split edge has a piece ending on the segment's chain of vertices.
  [[nodiscard]] bool splits_meet_chain() const;

  Sketch& s;
  ArrangementIndex* ix;  // the index kept current, none for the plain path
  SegmentAdded out;

 private:
  void record_hit(const Intersection2D& hit, SketchEdgeId key, SketchVertexId from, SketchVertexId to);
  void split_one(const ExistingEdgeSplit& split);
  std::optional<SketchEdgeId> edge_joining(SketchVertexId x, SketchVertexId y,
                                           const std::vector<SketchEdgeId>& joining) const;
  SketchVertexId add_vertex(const Point3& p);
  SketchEdgeId add_edge(SketchEdge e, std::uint32_t line = kNoLine);

  // The segment: its ends' vertices when they snap to existing ones, its ends, its length and
  // its ends in plane coordinates.
  std::optional<SketchVertexId> sa, sb;
  Point3 p0, p1;
  double rl = 0.0;
  PlaneFrame frame{};
  Vec2 a2{}, b2{};
  // Parameters along the segment where it is cut, and the existing edges it cuts.
  std::vector<double> cut_list{0.0, 1.0};
  std::vector<ExistingEdgeSplit> split_list;
  // The end vertices, and the vertices along the segment from start to end.
  SketchVertexId start, end;
  std::vector<SketchVertexId> chain;
  // What the split edges were part of, read before they go.
  std::vector<std::uint32_t> old_cycles;
  std::vector<SketchIslandId> dead_islands;
  // Scratch of `split_one`.
  std::vector<std::pair<double, Point3>> cuts;
  std::vector<SketchVertexId> piece_ends;
};

std::expected<SegmentAdded, SketchError> Sketch::insert_segment(const Point3& a, const Point3& b, bool local) {
  // NaN-safe: a non-finite point never lies on the plane.
  if (!plane.holds(a)) return std::unexpected(SketchError::point_off_plane(0));
  if (!plane.holds(b)) return std::unexpected(SketchError::point_off_plane(1));
  SegmentInsertion insertion(*this, local ? writable_index() : nullptr);
  if (auto r = insertion.snap_ends(a, b); !r) return std::unexpected(r.error());
  insertion.find_hits();
  // From here on nothing can fail.
  if (insertion.ix) insertion.ix->begin_changes();
  insertion.place_ends();
  insertion.split_edges();
  insertion.build_chain();
  insertion.join_chain();
  if (insertion.ix)
    insertion.update_local();
  else
    insertion.update_plain(local);
  return std::move(insertion.out);
}

std::expected<void, SketchError> Sketch::SegmentInsertion::snap_ends(const Point3& a, const Point3& b) {
  sa = ix ? ix->vertex_near(a) : s.find_or_plan_vertex(a);
  sb = ix ? ix->vertex_near(b) : s.find_or_plan_vertex(b);
  p0 = sa ? s.vertices.at(*sa).position : a;
  p1 = sb ? s.vertices.at(*sb).position : b;
  if (distance_squared(p0, p1) <= tol::POINT_MERGE_SQ) return std::unexpected(SketchErrorKind::DegenerateSegment);
  frame = PlaneFrame::of(s.plane);
  a2 = frame.project(p0);
  b2 = frame.project(p1);
  rl = distance(p0, p1);
  return {};
}

void Sketch::SegmentInsertion::find_hits() {
  // Only edges whose boxes come near the segment's box can yield a hit: every hit lies within
  // the point tolerance of both segments.
  const double seg_len = std::max(std::abs(b2.x - a2.x), std::abs(b2.y - a2.y));
  const double lo_x = std::min(a2.x, b2.x), hi_x = std::max(a2.x, b2.x);
  const double lo_y = std::min(a2.y, b2.y), hi_y = std::max(a2.y, b2.y);
  std::vector<SketchEdgeId> near;
  if (ix) {
    ix->edges_near(s, a2, b2, 1e-8 * (1.0 + seg_len), near);
  } else {
    near = s.edges.key_list();
  }
  for (const SketchEdgeId key : near) {
    Vec2 c2, d2;
    SketchVertexId from, to;
    if (ix) {
      // The index keeps every edge's end vertices beside its key, and their positions: no edge
      // record is read for a candidate.
      const ArrangementIndex::EdgeEnds at = ix->ends(key);
      c2 = at.from;
      d2 = at.to;
      std::tie(from, to) = ix->end_vertices(key);
    } else {
      const SketchEdge& e = s.edges.at(key);
      from = e.from;
      to = e.to;
      c2 = frame.project(s.vertices.at(e.from).position);
      d2 = frame.project(s.vertices.at(e.to).position);
    }
    const double edge_len = std::max(std::abs(d2.x - c2.x), std::abs(d2.y - c2.y));
    const double margin = 1e-8 * (1.0 + seg_len + edge_len);
    if (std::max(c2.x, d2.x) < lo_x - margin || std::min(c2.x, d2.x) > hi_x + margin ||
        std::max(c2.y, d2.y) < lo_y - margin || std::min(c2.y, d2.y) > hi_y + margin) {
      continue;
    }
    if (auto hit = seg_seg_intersections_2d(s.vertices, from, to, frame, a2, b2, c2, d2))
      record_hit(*hit, key, from, to);
  }
  // Split edges in ascending key order: the order their new vertices and pieces get their keys.
  std::sort(split_list.begin(), split_list.end(), [](const auto& x, const auto& y) { return x.edge < y.edge; });
}

// Notes where one hit cuts the segment (`cut_list`) and where it cuts the edge (`split_list`).
void Sketch::SegmentInsertion::record_hit(const Intersection2D& hit, SketchEdgeId key, SketchVertexId from,
                                          SketchVertexId to) {
  auto on_seg = [len = rl](double t) { return interior(t, len); };
  const double el = length_between(s.vertices, from, to);
  auto on_edge = [el](double t) { return interior(t, el); };
  ExistingEdgeSplit own;
  own.edge = key;
  own.length = el;
  auto cut_at = [&own](double at, const Point3& point) { own.cuts[own.count++] = {at, point}; };
  if (auto* c = std::get_if<Crossing>(&hit)) {
    if (on_seg(c->t)) cut_list.push_back(c->t);
    if (on_edge(c->s)) cut_at(c->s, c->point);
  } else if (auto* te = std::get_if<TouchesEdge>(&hit)) {
    if (on_edge(te->s)) cut_at(te->s, te->point);
  } else if (auto* ts = std::get_if<TouchesSegment>(&hit)) {
    if (on_seg(ts->t)) cut_list.push_back(ts->t);
  } else if (auto* ov = std::get_if<Overlap>(&hit)) {
    for (double t : ov->seg_params) {
      if (on_seg(t)) cut_list.push_back(t);
    }
    for (std::size_t i = 0; i < ov->edge_params.size(); ++i) {
      if (on_edge(ov->edge_params[i])) cut_at(ov->edge_params[i], ov->edge_points[i]);
    }
  }
  if (own.count > 0) split_list.push_back(own);
}

SketchVertexId Sketch::SegmentInsertion::add_vertex(const Point3& p) {
  const SketchVertexId k = s.vertices.insert(SketchVertex{p});
  if (ix) ix->add_vertex(k, p);
  out.new_vertices.push_back(k);
  return k;
}

SketchEdgeId Sketch::SegmentInsertion::add_edge(SketchEdge e, std::uint32_t line) {
  const SketchEdgeId k = s.edges.insert(std::move(e));
  if (ix) ix->add_edge(s, k, line);
  return k;
}

void Sketch::SegmentInsertion::place_ends() {
  start = sa ? *sa : add_vertex(p0);
  end = sb ? *sb : add_vertex(p1);
}

void Sketch::SegmentInsertion::split_edges() {
  for (const ExistingEdgeSplit& split : split_list) split_one(split);
  std::erase(old_cycles, kNoCycle);
}

// Replaces one cut edge by its pieces, each keeping its curve.
void Sketch::SegmentInsertion::split_one(const ExistingEdgeSplit& split) {
  cuts.assign(split.cuts.begin(), split.cuts.begin() + static_cast<std::ptrdiff_t>(split.count));
  // At most two cuts: put them in order by hand (a stable sort would fetch a buffer each time).
  if (cuts.size() == 2 && cuts[1].first < cuts[0].first) std::swap(cuts[0], cuts[1]);
  const double el = split.length;
  dedup_sorted(cuts, el, [](const auto& x) { return x.first; });
  std::erase_if(cuts, [el](const auto& x) { return !interior(x.first, el); });
  if (cuts.empty()) return;
  const SketchEdge old = s.edges.at(split.edge);
  piece_ends.assign(1, old.from);
  for (const auto& [t, point] : cuts) piece_ends.push_back(s.vertex_at(point, ix, out.new_vertices));
  piece_ends.push_back(old.to);
  // Pieces lie along the edge: they take its place on its line.
  const std::uint32_t filed = ix ? ix->filing_of(split.edge) : kNoLine;
  if (ix) {
    old_cycles.push_back(ix->cycle_of(2 * std::uint64_t{split.edge.index}));
    old_cycles.push_back(ix->cycle_of(2 * std::uint64_t{split.edge.index} + 1));
    dead_islands.push_back(ix->island_of(split.edge));
    ix->remove_edge(s, split.edge);
  }
  s.edges.remove(split.edge);
  std::vector<SketchEdgeId> pieces;
  for (std::size_t i = 0; i + 1 < piece_ends.size(); ++i) {
    // Two split points closer than 1e-9 snap to one vertex; a piece from it to itself is no edge.
    if (piece_ends[i] == piece_ends[i + 1]) continue;
    pieces.push_back(add_edge(SketchEdge{piece_ends[i], piece_ends[i + 1], old.curve}, filed));
  }
  out.split_edges.emplace_back(split.edge, std::move(pieces));
}

void Sketch::SegmentInsertion::build_chain() {
  std::stable_sort(cut_list.begin(), cut_list.end());
  dedup_sorted(cut_list, rl, [](double t) { return t; });
  chain.reserve(cut_list.size());
  for (double t : cut_list) {
    if (at_start(t, rl)) {
      chain.push_back(start);
    } else if (at_end(t, rl)) {
      chain.push_back(end);
    } else {
      chain.push_back(s.vertex_at(p0 + (p1 - p0) * t, ix, out.new_vertices));
    }
  }
}

// Draws the edges between neighbours on the chain, reusing those already there.
void Sketch::SegmentInsertion::join_chain() {
  // Edges joining two chain vertices: from the index, or found in one pass with new pieces
  // joining the list as they go in.
  std::vector<SketchEdgeId> joining;
  // The segment's edges are filed as one line, made with the first of them.
  std::uint32_t line = kNoLine;
  if (!ix) {
    std::vector<SketchVertexId> chain_sorted = chain;
    std::sort(chain_sorted.begin(), chain_sorted.end());
    auto on_chain = [&](SketchVertexId v) { return std::binary_search(chain_sorted.begin(), chain_sorted.end(), v); };
    for (const auto& [key, e] : s.edges) {
      if (on_chain(e.from) && on_chain(e.to)) joining.push_back(key);
    }
  }
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    const SketchVertexId x = chain[i];
    const SketchVertexId y = chain[i + 1];
    if (const std::optional<SketchEdgeId> existing = edge_joining(x, y, joining)) {
      SketchEdge& e = s.edges.at_mut(*existing);
      if (s.current_curve && !e.curve) e.curve = s.current_curve;
      continue;
    }
    if (distance_squared(s.vertices.at(x).position, s.vertices.at(y).position) <= tol::POINT_MERGE_SQ) continue;
    if (ix && line == kNoLine) line = ix->new_line(a2, b2);
    SketchEdgeId k = add_edge(SketchEdge{x, y, s.current_curve}, line);
    if (!ix) joining.push_back(k);
    out.new_edges.push_back(k);
  }
}

// The smallest edge between x and y: from the index, else among `joining`.
std::optional<SketchEdgeId> Sketch::SegmentInsertion::edge_joining(SketchVertexId x, SketchVertexId y,
                                                                   const std::vector<SketchEdgeId>& joining) const {
  std::optional<SketchEdgeId> existing;
  if (ix) {
    for (const ArrangementIndex::Spoke& spoke : ix->edges_at(x)) {
      if (spoke.to == y.index && (!existing || ix->edge_of(spoke) < *existing)) existing = ix->edge_of(spoke);
    }
  } else {
    for (SketchEdgeId k : joining) {
      const SketchEdge& e = s.edges.at(k);
      if (((e.from == x && e.to == y) || (e.from == y && e.to == x)) && (!existing || k < *existing)) existing = k;
    }
  }
  return existing;
}

bool Sketch::SegmentInsertion::splits_meet_chain() const {
  // A crossing's point is one vertex of both the edge and the segment, except where they cross
  // so nearly along each other that the point worked out on the edge and the one worked out on
  // the segment lie more than the point tolerance apart: the edge is then split at a vertex the
  // segment passes by, and need not be joined to it at all.
  if (out.split_edges.empty()) return true;
  ix->mark_only(chain);
  for (const auto& [gone, pieces] : out.split_edges) {
    const bool met = std::any_of(pieces.begin(), pieces.end(), [&](SketchEdgeId k) {
      const auto [from, to] = ix->end_vertices(k);
      return ix->marked(from) || ix->marked(to);
    });
    if (!met) return false;
  }
  return true;
}

// Regions and islands of the changed component, through the index.
void Sketch::SegmentInsertion::update_local() {
  if (!out.new_edges.empty() || !out.split_edges.empty()) {
    std::vector<SketchVertexId> seeds = chain;
    std::vector<SketchEdgeId> fresh = out.new_edges;
    for (const auto& [gone, pieces] : out.split_edges) {
      for (SketchEdgeId k : pieces) {
        fresh.push_back(k);
        // An end where the piece only stands in for the split edge turns every walk as before:
        // the cycles through it that changed run along the piece and are found from its other
        // end. One end of every piece stays a seed.
        const SketchEdge& piece = s.edges.at(k);
        const bool quiet_from = ix->only_replaced(piece.from), quiet_to = ix->only_replaced(piece.to);
        if (!quiet_from || quiet_to) seeds.push_back(piece.from);
        if (!quiet_to) seeds.push_back(piece.to);
      }
    }
    if (!s.update_component(*ix, std::move(seeds), std::move(fresh), std::move(old_cycles), std::move(dead_islands),
                            splits_meet_chain(), out)) {
      update_whole();
      return;
    }
  }
  ix->stamp(s);
}

// Regions and islands recomputed over the whole sketch where the local update declined: the
// index keeps its grid and the edges at each vertex, and traces its cycles again.
void Sketch::SegmentInsertion::update_whole() {
  std::shared_ptr<ArrangementIndex> kept = s.cache.index;
  const std::uint64_t owner = s.cache.owner;
  update_plain(false);
  if (kept->trace_all(s)) {
    s.cache.index = std::move(kept);
    s.cache.owner = owner;
  }
}

// Regions and islands recomputed over the whole sketch.
void Sketch::SegmentInsertion::update_plain(bool local) {
  RegionDiff diff = s.recompute_regions_with_diff();
  out.regions_added = std::move(diff.regions_added);
  out.regions_removed = std::move(diff.regions_removed);
  s.recompute_islands();
  // The plain path leaves a fresh index behind for the next local insertion.
  if (local) {
    s.cache.index = ArrangementIndex::build(s);
    s.cache.owner = s.cache.index ? s.cache.index->take_over() : 0;
  }
}

bool Sketch::update_component(ArrangementIndex& ix, std::vector<SketchVertexId> seeds, std::vector<SketchEdgeId> fresh,
                              std::vector<std::uint32_t> old_cycles, std::vector<SketchIslandId> dead_islands,
                              bool joined, SegmentAdded& out) {
  // Seeds in the order they came (the order of the walks from them shows in no result).
  ix.drop_repeats(seeds);
  std::sort(fresh.begin(), fresh.end());

  // An insertion only joins and subdivides: every changed edge ends up in the one component
  // C through the new segment's vertices, and every old island lies inside C or away from it.
  // Fresh edges have no island yet.
  std::vector<SketchIslandId> touched = std::move(dead_islands);  // to be put in slot order
  for (SketchVertexId v : seeds) {
    for (const ArrangementIndex::Spoke& s : ix.edges_at(v)) {
      const SketchIslandId k = ix.island_of(ix.edge_of(s));
      if (!k.is_null() && (touched.empty() || touched.back() != k)) touched.push_back(k);
    }
  }
  std::erase_if(touched, [&](SketchIslandId k) { return !islands.contains(k); });
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());

  RegionDiff diff;
  if (!ix.update_regions(*this, seeds, std::move(old_cycles), diff)) return false;
  out.regions_added = std::move(diff.regions_added);
  out.regions_removed = std::move(diff.regions_removed);

  if (!joined) {
    // The segment passed an edge it split without meeting it: the islands it touched may stay
    // apart, and only tracing the edges tells (a rare case, paid for with a full rebuild).
    rebuild_islands();
    for (const auto& [key, island] : islands) {
      for (SketchEdgeId e : island.edges) ix.set_island(e, key);
    }
    return true;
  }

  // The common case: the segment grows one island. Its key stays while any edge of its own is
  // left (the smallest of those is then the component's smallest old edge: every split edge was
  // its own, and the others are fresh), and its set loses the split edges and gains the fresh
  // ones, each a search and a write to one chunk, without reading every edge. A piece that took
  // the slot its split edge freed sorts where that edge did (no other live edge holds the slot's
  // index), so it overwrites the edge in place.
  if (touched.size() == 1) {
    SketchIsland& island = islands.at_mut(touched.front());
    if (island.edges.size() > out.split_edges.size()) {
      std::vector<char> placed(fresh.size(), 0);
      for (const auto& split : out.split_edges) {
        const SketchEdgeId g = split.first;
        const auto same = std::lower_bound(fresh.begin(), fresh.end(), SketchEdgeId{g.index, 0});
        if (same != fresh.end() && same->index == g.index && *same != g) {
          if (SketchEdgeId* at = island.edges.find_mut(g)) {
            *at = *same;
            placed[static_cast<std::size_t>(same - fresh.begin())] = 1;
            continue;
          }
        }
        island.edges.erase(g);
      }
      for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (!placed[i]) island.edges.insert(fresh[i]);
        ix.set_island(fresh[i], touched.front());
      }
      return true;
    }
  }

  std::vector<SketchEdgeId> comp;
  for (SketchIslandId k : touched) {
    for (SketchEdgeId e : islands.at(k).edges) {
      if (edges.contains(e)) comp.push_back(e);
    }
  }
  if (touched.size() <= 1) {
    // One sorted list and the sorted new edges: a merge keeps the cost linear.
    const auto mid = static_cast<std::ptrdiff_t>(comp.size());
    comp.insert(comp.end(), fresh.begin(), fresh.end());
    std::inplace_merge(comp.begin(), comp.begin() + mid, comp.end());
  } else {
    comp.insert(comp.end(), fresh.begin(), fresh.end());
    std::sort(comp.begin(), comp.end());
  }
  comp.erase(std::unique(comp.begin(), comp.end()), comp.end());

  // Islands, as the full recompute assigns them: C goes to the touched island with the
  // smallest live edge (the smaller island key on ties); the other touched islands go, in
  // slot order; C is inserted only when no touched island qualifies.
  std::optional<SketchIslandId> keeper;
  std::optional<SketchEdgeId> keeper_edge;
  for (SketchIslandId k : touched) {
    std::optional<SketchEdgeId> smallest;
    for (SketchEdgeId e : islands.at(k).edges) {
      if (edges.contains(e)) {
        smallest = e;  // the list is in ascending order
        break;
      }
    }
    if (smallest && (!keeper_edge || *smallest < *keeper_edge)) {
      keeper = k;
      keeper_edge = smallest;
    }
  }
  for (SketchIslandId k : touched) {
    if (k != keeper) islands.remove(k);
  }
  const SketchIslandId home = keeper ? *keeper : islands.insert(SketchIsland{});
  for (SketchEdgeId e : comp) {
    if (ix.island_of(e) != home) ix.set_island(e, home);
  }
  islands.at_mut(home).edges = CowSet<SketchEdgeId>(comp.begin(), comp.end());
  return true;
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
