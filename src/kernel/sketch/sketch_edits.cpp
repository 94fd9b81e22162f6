// Sketch edits: removing and restoring edges, moving a vertex, transforming sketches and islands.
#include <algorithm>
#include <cmath>
#include <utility>

#include "kernel/geom/geom2d.hpp"
#include "kernel/sketch/sketch.hpp"
#include "kernel/sketch/sketch_index.hpp"

namespace zuv::kernel {

namespace {

/// Collects the boundary edges of every region into `mine` (regions picked by `is_mine`) or
/// `others`, and returns mine minus others.
template <class Pick>
std::set<SketchEdgeId> scaffolding_of(const Sketch& s, Pick is_mine) {
  // Regions store their boundaries as vertex cycles, so this index is what turns each pair of
  // neighbouring vertices back into an edge key.
  const EdgePairIndex index(s);
  std::set<SketchEdgeId> mine, others;
  auto walk = [&](const std::vector<SketchVertexId>& cycle, std::set<SketchEdgeId>& into) {
    // The modulo closes the cycle: with four vertices the last pair looked up is (3, 0). A pair
    // without an edge is skipped.
    for (std::size_t i = 0; i < cycle.size(); ++i) {
      if (auto e = index.find(cycle[i], cycle[(i + 1) % cycle.size()])) into.insert(*e);
    }
  };
  // An edge between a picked and an unpicked region lands in both sets and so drops out of the
  // result. An edge between two picked regions is only in `mine` and stays.
  for (const auto& [key, r] : s.regions) {
    std::set<SketchEdgeId>& into = is_mine(key) ? mine : others;
    walk(r.outer, into);
    for (const auto& h : r.holes) walk(h, into);
  }
  std::set<SketchEdgeId> out;
  // `set_difference` needs both inputs sorted, which `std::set` iteration gives.
  std::set_difference(mine.begin(), mine.end(), others.begin(), others.end(), std::inserter(out, out.end()));
  return out;
}

/// Squared distance from p to the closed segment ab; a segment of squared length at most
/// 1e-24 counts as its first point.
double dist2_point_segment(const Point3& p, const Point3& a, const Point3& b) {
  const Vec3 w = b - a;
  const double ww = w.length_squared();
  if (ww <= 1e-24) return distance_squared(p, a);
  // Clamping keeps the nearest point on the segment. With a = (0,0,0), b = (4,0,0) and p =
  // (6,3,0), t is 24/16 = 1.5, clamped to 1, so the distance is taken to b: 4 + 9 = 13.
  const double t = std::clamp((p - a).dot(w) / ww, 0.0, 1.0);
  return distance_squared(p, a + w * t);
}

}  // namespace

// Gives the edges that bound this region and no other, outer cycle and holes alike; an edge shared
// with a neighbour is left out.
std::expected<std::set<SketchEdgeId>, SketchError> Sketch::region_scaffolding(SketchRegionId region) const {
  if (!regions.contains(region)) return std::unexpected(SketchErrorKind::UnknownRegion);
  return scaffolding_of(*this, [&](SketchRegionId k) { return k == region; });
}

// Unlike the single-region form this refuses nothing: a key that names no region is simply never
// matched.
std::set<SketchEdgeId> Sketch::regions_scaffolding(const std::set<SketchRegionId>& picked) const {
  return scaffolding_of(*this, [&](SketchRegionId k) { return picked.contains(k); });
}

// Removes a batch with one region and island pass at the end instead of one per edge. Keys that
// name no edge are skipped.
void Sketch::remove_edges(const std::set<SketchEdgeId>& doomed) {
  drop_index();
  std::set<SketchVertexId> touched;
  // Largest key first: the smallest keys are freed last and so reused first.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    if (auto gone = edges.remove(*it)) {
      touched.insert(gone->from);
      touched.insert(gone->to);
    }
  }
  if (!touched.empty()) {
    // One pass over the surviving edges flags every vertex still in use. The array is sized by
    // slot capacity, not by vertex count, because a slot index can exceed the count when freed
    // slots lie in between.
    std::vector<char> used(vertices.slot_capacity(), 0);
    for (const auto& [key, e] : edges) {
      used[e.from.index] = 1;
      used[e.to.index] = 1;
    }
    // Only endpoints of edges removed here are candidates, so a vertex that already stood alone
    // before the call is kept.
    for (SketchVertexId v : touched) {
      if (!used[v.index]) vertices.remove(v);
    }
  }
  (void)recompute_regions_with_diff();
  recompute_islands();
}

std::expected<EdgeRemoved, SketchError> Sketch::remove_edge(SketchEdgeId edge) {
  // The only refusal comes first, so the removal runs in place.
  auto gone = edges.remove(edge);
  if (!gone) return std::unexpected(SketchErrorKind::UnknownEdge);
  drop_index();
  EdgeRemoved out;
  // An endpoint goes only when no remaining edge uses it; this must run after the edge itself is
  // gone, or the edge would still count.
  for (SketchVertexId v : {gone->from, gone->to}) {
    if (vertices.contains(v) && !vertex_has_edges(v)) {
      vertices.remove(v);
      out.vertices_removed.push_back(v);
    }
  }
  RegionDiff diff = recompute_regions_with_diff();
  out.regions_removed = std::move(diff.regions_removed);
  out.regions_added = std::move(diff.regions_added);
  recompute_islands();
  return out;
}

// Works on a copy that replaces the sketch only after every edge is back, so a refusal part way
// leaves the sketch as it was.
std::expected<void, SketchError> Sketch::restore_edges(const RemovedScaffolding& removed) {
  Sketch copy = *this;
  for (const Point3& p : removed.points) {
    if (copy.find_or_plan_vertex(p)) continue;
    bool on_edge = false;
    // A point lying on an existing edge is not inserted as a loose vertex. If a restored segment
    // then creates a vertex there, the check further down refuses the restore.
    for (const auto& [key, e] : copy.edges) {
      if (geom2d::point_near_segment(p, copy.vertices.at(e.from).position, copy.vertices.at(e.to).position)) {
        on_edge = true;
        break;
      }
    }
    if (!on_edge) copy.vertices.insert(SketchVertex{p});
  }
  for (const RemovedScaffolding::Edge& re : removed.edges) {
    auto added = copy.add_segment_inner(re.from, re.to);
    // Each edge must come back as exactly one new edge without splitting another. No new edge, or
    // several pieces, means the sketch has changed in the way and the restore conflicts.
    if (!added || !added->split_edges.empty() || added->new_edges.size() != 1) {
      return std::unexpected(SketchErrorKind::RestoreConflicts);
    }
    for (SketchVertexId v : added->new_vertices) {
      const Point3& at = copy.vertices.at(v).position;
      if (std::find(removed.points.begin(), removed.points.end(), at) != removed.points.end()) {
        return std::unexpected(SketchErrorKind::RestoreConflicts);
      }
    }
    // The curve link returns only if its record still exists; otherwise the edge comes back
    // without one.
    if (re.curve && copy.curves.contains(*re.curve)) copy.edges.at_mut(added->new_edges.front()).curve = re.curve;
  }
  *this = std::move(copy);
  return {};
}

// Moves the vertex only if the sketch keeps its topology, and returns the old position on success.
// The new position is written first so that the checks read the sketch as it would be.
std::expected<Point3, SketchError> Sketch::move_vertex(SketchVertexId vertex, const Point3& to) {
  if (!vertices.contains(vertex)) return std::unexpected(SketchErrorKind::UnknownVertex);
  if (!plane.holds(to)) return std::unexpected(SketchError::point_off_plane(0));

  const Point3 before = vertices.at(vertex).position;
  drop_index();
  // Only the position changes before the checks; a refusal puts it back.
  vertices.at_mut(vertex).position = to;
  auto refuse = [&](SketchError e) -> std::expected<Point3, SketchError> {
    vertices.at_mut(vertex).position = before;
    return std::unexpected(e);
  };

  std::vector<SketchEdgeId> incident;
  for (const auto& [key, e] : edges) {
    if (e.from == vertex || e.to == vertex) incident.push_back(key);
  }
  // Runs before the vertex test below, so moving onto a direct neighbour is reported as a
  // degenerate segment, while landing on an unconnected vertex is reported as a topology change.
  for (SketchEdgeId k : incident) {
    const SketchEdge& e = edges.at(k);
    if (distance_squared(vertices.at(e.from).position, vertices.at(e.to).position) <= tol::POINT_MERGE_SQ) {
      return refuse(SketchErrorKind::DegenerateSegment);
    }
  }
  for (const auto& [key, v] : vertices) {
    if (key != vertex && distance_squared(v.position, to) <= tol::POINT_MERGE_SQ) {
      return refuse(SketchErrorKind::WouldRetopologize);
    }
  }
  const PlaneFrame frame = PlaneFrame::of(plane);
  // Only edges at the moved vertex have changed shape, so each of them is tested against all other
  // edges; pairs that do not include one of them need no test.
  for (SketchEdgeId k : incident) {
    const SketchEdge& mine = edges.at(k);
    const Vec2 a2 = frame.project(vertices.at(mine.from).position);
    const Vec2 b2 = frame.project(vertices.at(mine.to).position);
    for (const auto& [key, e] : edges) {
      if (key == k) continue;
      const Vec2 c2 = frame.project(vertices.at(e.from).position);
      const Vec2 d2 = frame.project(vertices.at(e.to).position);
      if (seg_seg_intersections_2d(vertices, e.from, e.to, frame, a2, b2, c2, d2)) {
        return refuse(SketchErrorKind::WouldRetopologize);
      }
    }
  }
  // Every region must still give a valid profile with the vertex in its new place; the first error
  // is passed on after the position is put back.
  for (SketchRegionId r : regions.key_list()) {
    if (auto p = profile(r); !p) return refuse(p.error());
  }
  // The edge no longer follows its recorded curve, so the record is emptied. The key and the
  // edges' links to it stay.
  for (SketchEdgeId k : incident) {
    if (auto c = edges.at(k).curve) {
      if (auto* rec = curves.get_mut(*c)) *rec = std::nullopt;
    }
  }
  return before;
}

// Tests whether `t` maps the plane's two axes to vectors of equal length at right angles. A
// uniform scale by 2 gives {true, 2}; stretching one axis by 2 and leaving the other gives false.
// The second value is the length of the first axis' image and means a scale only when the first is
// true.
std::pair<bool, double> in_plane_similarity_scale(const Transform& t, const Plane& plane) {
  const auto [u, v] = geom2d::plane_axes(plane.normal);
  const Vec3 tu = t.apply_vector(u);
  const Vec3 tv = t.apply_vector(v);
  const double a = tu.length();
  const double b = tv.length();
  const double m = std::max(a, b);
  // The tolerances are relative to the lengths, so the verdict does not depend on the size of the
  // scale; the `DEGENERACY` bound rejects a plane whose axes collapse.
  const bool similar = m >= tol::DEGENERACY && std::abs(a - b) <= 1e-9 * m && std::abs(tu.dot(tv)) <= 1e-9 * a * b;
  return {similar, a};
}

namespace {

/// The checks every sketch transform makes before it changes anything.
std::expected<void, TransformError> check_transform(const Transform& t) {
  // The inverse is tried first, so a singular transform reports that error, and the sign test only
  // sees invertible ones.
  if (auto inv = t.inverse(); !inv) return std::unexpected(inv.error());
  if (t.determinant() < 0.0) return std::unexpected(TransformError::Reflection);
  return {};
}

}  // namespace

std::expected<void, TransformError> Sketch::apply_transform(const Transform& t) {
  if (auto ok = check_transform(t); !ok) return ok;
  drop_index();
  // Must be taken before `plane` is replaced below, since it measures what `t` does to the old
  // plane's axes.
  const auto [similar, scale] = in_plane_similarity_scale(t, plane);
  // Center and radius describe the curve after the move only if the plane is mapped by a
  // similarity; under any other transform the record is emptied and its key kept.
  for (SketchCurveId key : curves.key_list()) {
    auto& rec = curves.at_mut(key);
    if (rec && similar) {
      rec->center = t.apply_point(rec->center);
      rec->radius = scale * rec->radius;
    } else {
      rec = std::nullopt;
    }
  }
  // The plane is mapped for geometry of the vertices' magnitude, before and after the move; a
  // sketch without vertices has only its plane.
  double magnitude = 0.0;
  // Needs the positions from before the move, so it runs ahead of the loop that rewrites the
  // vertices.
  for (const auto& [key, v] : vertices) magnitude = std::fmax(magnitude, t.moved_magnitude(v.position));
  auto image = vertices.empty() ? t.apply_plane(plane) : t.apply_plane(plane, magnitude);
  ZUV_INVARIANT(image.has_value(), "the image of the sketch plane exists for an invertible transform");
  plane = *image;
  for (SketchVertexId key : vertices.key_list()) {
    auto& v = vertices.at_mut(key);
    v.position = t.apply_point(v.position);
  }
  return {};
}

// Moves one island within the unchanged plane. All new positions are computed and tested aside
// first, so a refusal leaves the sketch untouched.
std::expected<void, IslandTransformError> Sketch::apply_transform_island(SketchIslandId island, const Transform& t) {
  // The same refusals as the whole-sketch transform: a singular or mirroring transform would
  // collapse or turn over the island's faces.
  if (auto ok = check_transform(t); !ok) return std::unexpected(ok.error());
  const SketchIsland* isl = islands.get(island);
  if (isl == nullptr) return std::unexpected(SketchError(SketchErrorKind::UnknownIsland));

  // The binary searches below rely on these keys being in ascending order.
  const std::vector<SketchEdgeId> own(isl->edges.begin(), isl->edges.end());
  std::set<SketchVertexId> own_vertices;
  for (SketchEdgeId k : own) {
    const SketchEdge& e = edges.at(k);
    own_vertices.insert(e.from);
    own_vertices.insert(e.to);
  }
  // Filled from a `std::set`, so it is sorted by vertex key, as the `lower_bound` in `moved_pos`
  // requires.
  std::vector<std::pair<SketchVertexId, Point3>> moved;
  moved.reserve(own_vertices.size());
  for (SketchVertexId v : own_vertices) {
    const Point3 p = t.apply_point(vertices.at(v).position);
    // Only this island moves while the plane stays, so a transform that tilts it or lifts it off
    // the plane is refused.
    if (!plane.holds(p)) return std::unexpected(SketchError::point_off_plane(0));
    moved.emplace_back(v, p);
  }
  // Does not test for a miss: call it only with endpoints of the island's own edges, which are all
  // in `moved`.
  auto moved_pos = [&](SketchVertexId v) {
    auto it =
        std::lower_bound(moved.begin(), moved.end(), v, [](const auto& m, SketchVertexId k) { return m.first < k; });
    return it->second;
  };
  // A segment with its bounding box, computed once so that the pair loop can reject distant edges
  // cheaply.
  struct Seg {
    Point3 p, q;
    double lo_x, hi_x, lo_y, hi_y, lo_z, hi_z;
  };
  auto seg = [](const Point3& p, const Point3& q) {
    return Seg{p,
               q,
               std::min(p.x, q.x),
               std::max(p.x, q.x),
               std::min(p.y, q.y),
               std::max(p.y, q.y),
               std::min(p.z, q.z),
               std::max(p.z, q.z)};
  };
  std::vector<Seg> segs;
  segs.reserve(own.size());
  for (SketchEdgeId k : own) {
    const SketchEdge& e = edges.at(k);
    segs.push_back(seg(moved_pos(e.from), moved_pos(e.to)));
  }
  constexpr double kMargin = 1e-8;  // above every contact tolerance below
  // Only edges outside the island are tested: its own edges all move by the same invertible
  // transform, so they keep how they meet each other.
  for (const auto& [key, e] : edges) {
    if (std::binary_search(own.begin(), own.end(), key)) continue;
    const Seg other = seg(vertices.at(e.from).position, vertices.at(e.to).position);
    for (const Seg& s : segs) {
      // Boxes apart on one axis are enough to skip the pair: x ranges 0..1 and 2..3 give 1 < 2 -
      // 1e-8.
      if (s.hi_x < other.lo_x - kMargin || s.lo_x > other.hi_x + kMargin || s.hi_y < other.lo_y - kMargin ||
          s.lo_y > other.hi_y + kMargin || s.hi_z < other.lo_z - kMargin || s.lo_z > other.hi_z + kMargin) {
        continue;
      }
      // Besides crossings, each endpoint is measured against the other segment, so an edge that
      // stops just within merge distance of another also counts as contact.
      if (geom2d::segments_intersect(s.p, s.q, other.p, other.q) ||
          dist2_point_segment(s.p, other.p, other.q) <= tol::POINT_MERGE_SQ ||
          dist2_point_segment(s.q, other.p, other.q) <= tol::POINT_MERGE_SQ ||
          dist2_point_segment(other.p, s.p, s.q) <= tol::POINT_MERGE_SQ ||
          dist2_point_segment(other.q, s.p, s.q) <= tol::POINT_MERGE_SQ) {
        return std::unexpected(SketchError(SketchErrorKind::WouldRetopologize));
      }
    }
  }

  // Nothing can fail from here on.
  drop_index();
  const auto [similar, scale] = in_plane_similarity_scale(t, plane);
  // A curve may have edges inside and outside the island. With 5 edges, 0 inside leaves the record
  // alone, 5 inside under a similarity moves it, and 2 inside empties it, because one center and
  // radius can no longer describe all five.
  for (SketchCurveId ckey : curves.key_list()) {
    if (!curves.at(ckey)) continue;
    std::size_t total = 0, inside = 0;
    for (const auto& [ekey, e] : edges) {
      if (e.curve != ckey) continue;
      ++total;
      if (std::binary_search(own.begin(), own.end(), ekey)) ++inside;
    }
    if (inside == 0) continue;
    auto& rec = curves.at_mut(ckey);
    if (inside == total && similar) {
      rec->center = t.apply_point(rec->center);
      rec->radius = scale * rec->radius;
    } else {
      rec = std::nullopt;
    }
  }
  for (const auto& [v, p] : moved) vertices.at_mut(v).position = p;
  return {};
}

}  // namespace zuv::kernel
