// Face splitting: request checks, the cut, boundary edge splits and attribute restore.
#include "kernel/ops/face_split.hpp"

#include <algorithm>
#include <cmath>

#include "kernel/geom/geom2d.hpp"

namespace zuv::kernel::ops {

namespace {

// p inside the segment of h: parameter strictly within (1e-9, 0.999999999), foot within 1e-9.
bool inside_segment(const Point3& a, const Point3& b, const Point3& p) {
  const Vec3 e = b - a;
  const double ee = e.length_squared();
  // The comparison is negated so that a NaN length is refused along with a segment too short to
  // divide by.
  if (!(ee >= tol::POINT_MERGE_SQ)) return false;
  const double t = e.dot(p - a) / ee;
  // t is a fraction of the segment, not a distance, so the margin kept free at each end grows with
  // the edge: on an edge 1000 long, 1e-9 of it is 1e-6.
  if (!(t > tol::POINT_MERGE && t < tol::PARALLEL)) return false;
  return distance_squared(a + e * t, p) <= tol::POINT_MERGE_SQ;
}

Point3 origin_pos(const Object& obj, HalfEdgeLink h) { return obj.vertices.at(obj.half_edges.at(h).origin).pos; }
// A half-edge stores only its origin, so its far end is read as the origin of the next one in the
// loop.
Point3 end_pos(const Object& obj, HalfEdgeLink h) { return origin_pos(obj, obj.half_edges.at(h).next); }

// A point within a hole counts as outside the face, so it must be in the outer ring and in none of
// the holes.
bool inside_rings(const Point3& p, const std::vector<Point3>& outer, const std::vector<std::vector<Point3>>& holes,
                  const Vec3& n) {
  if (!geom2d::point_inside_polygon(p, outer, n)) return false;
  return std::none_of(holes.begin(), holes.end(), [&](const auto& h) { return geom2d::point_inside_polygon(p, h, n); });
}

bool on_ring_edge(const Point3& p, const std::vector<Point3>& ring) {
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (geom2d::point_near_segment(p, ring[i], ring[(i + 1) % ring.size()])) return true;
  }
  return false;
}

// The cut polyline must run through the face's interior without crossing itself or a ring. The
// first and last segments are tested against each other too: when they cross (or the cut starts
// and ends at one point) the two faces would be bow-ties that validation does not catch.
bool cut_is_simple(const std::vector<Point3>& pts, const std::vector<Point3>& outer,
                   const std::vector<std::vector<Point3>>& holes, const Vec3& n) {
  // Number of segments. The list needs at least one point or the subtraction wraps;
  // split_face_with_attrs has already refused paths shorter than two.
  const std::size_t m = pts.size() - 1;
  for (std::size_t i = 0; i < m; ++i) {
    // Starts at i + 2 because neighbouring segments share a point and would always meet. With four
    // points m is 3 and the one pair tested is (0, 2), the first segment against the last; with
    // two or three points there is no pair.
    for (std::size_t j = i + 2; j < m; ++j) {
      if (geom2d::segments_intersect(pts[i], pts[i + 1], pts[j], pts[j + 1])) return false;
    }
  }
  for (std::size_t i = 0; i < m; ++i) {
    const Point3 &s0 = pts[i], &s1 = pts[i + 1];
    for (const auto& h : holes) {
      // Hole edges get no exemption like the one for outer edges below, since both cut ends lie on
      // the outer ring and touching a hole is always a refusal.
      for (std::size_t k = 0; k < h.size(); ++k) {
        if (geom2d::segments_intersect(s0, s1, h[k], h[(k + 1) % h.size()])) return false;
      }
    }
    // Finds a ring vertex that the segment passes over. Vertices at the segment's own ends don't
    // count, because a cut may start or stop at a ring vertex.
    auto vertex_on_cut = [&](const std::vector<Point3>& ring) {
      for (const Point3& v : ring) {
        if (geom2d::point_near_segment(v, s0, s1) && distance_squared(v, s0) > tol::POINT_MERGE_SQ &&
            distance_squared(v, s1) > tol::POINT_MERGE_SQ) {
          return true;
        }
      }
      return false;
    };
    if (vertex_on_cut(outer)) return false;
    for (const auto& h : holes) {
      if (vertex_on_cut(h)) return false;
    }
    // A segment can miss every ring edge's interior and still be wrong: a chord between two tips
    // of a concave outline runs outside the face, and one joining the two ends of a ring edge lies
    // along it. The midpoint exposes both cases.
    const Point3 mid = s0 + (s1 - s0) * 0.5;
    if (!inside_rings(mid, outer, holes, n) || on_ring_edge(mid, outer)) return false;
    for (const auto& h : holes) {
      if (on_ring_edge(mid, h)) return false;
    }
    // The ring edges an end of the cut lies on are where the cut starts or stops, not crossings.
    for (std::size_t k = 0; k < outer.size(); ++k) {
      const Point3 &e0 = outer[k], &e1 = outer[(k + 1) % outer.size()];
      // Just the first segment is excused at the start point and just the last at the end point,
      // so a middle segment touching the outline is refused. When the cut has a single segment, i
      // is both 0 and m - 1 and both excuses apply to it. An end at a ring vertex excuses both
      // ring edges that meet there.
      if (i == 0 && geom2d::point_near_segment(pts.front(), e0, e1)) continue;
      if (i == m - 1 && geom2d::point_near_segment(pts.back(), e0, e1)) continue;
      if (geom2d::segments_intersect(s0, s1, e0, e1)) return false;
    }
  }
  return true;
}

Point3 endpoint_pos(const Object& obj, const SplitEndpoint& e) {
  if (const auto* v = std::get_if<VertexId>(&e)) return obj.vertices.at(*v).pos;
  return std::get<SplitOnEdge>(e).point;
}

// The vertex must be on the loop; if it is not, this is a broken invariant and not a refusal the
// caller can handle.
HalfEdgeId ring_half_edge_from(const Object& obj, LoopId loop, VertexId v, const char* what) {
  for (HalfEdgeId h : obj.loop_half_edges(loop)) {
    if (obj.half_edges.at(h).origin == VertexLink(v)) return h;
  }
  invariant_failed(what);
}

}  // namespace

std::optional<SplitEndpoint> classify_endpoint(const Object& object, std::span<const HalfEdgeId> ring,
                                               const Point3& p) {
  // Vertices are tried over the whole ring before any segment, so a point close to a corner reuses
  // that vertex and does not split an edge right beside it.
  for (HalfEdgeId h : ring) {
    const VertexId v = object.key(object.half_edges.at(h).origin);
    if (distance_squared(object.vertices.at(v).pos, p) <= tol::POINT_MERGE_SQ) return v;
  }
  for (HalfEdgeId h : ring) {
    if (inside_segment(origin_pos(object, h), end_pos(object, h), p)) return SplitOnEdge{h, p};
  }
  return std::nullopt;
}

BoundarySplit split_boundary_edge(Object& object, HalfEdgeId h, const Point3& p) {
  // Copied by value, because the old links are still needed while new half-edges are inserted and
  // the neighbours are relinked.
  const HalfEdge he = object.half_edges.at(h);
  const EdgeId old = object.key(he.edge);
  const bool soft = object.edges.at(old).soft;
  const VertexId o = object.key(he.origin);
  const VertexId pv = object.key(object.half_edges.at(he.next).origin);

  const VertexId v = object.vertices.insert(Vertex{p, std::nullopt});
  const HalfEdgeId h1 = new_half_edge(object, o, he.loop);
  const HalfEdgeId h2 = new_half_edge(object, v, he.loop);
  link_chain(object, {he.prev, h1, h2, he.next});
  object.vertices.at_mut(v).outgoing = h2;

  BoundarySplit out{v, {old, EdgeId{}, EdgeId{}}};
  std::optional<HalfEdgeId> t1_kept;
  if (he.twin) {
    const HalfEdgeId t = object.half_edges.key(*he.twin);
    // Read after the first link_chain, so if the twin is a neighbour of h in the same loop, its
    // links already name h1 or h2 and not the half-edge about to go.
    const HalfEdge te = object.half_edges.at(t);
    const HalfEdgeId t1 = new_half_edge(object, pv, te.loop);
    const HalfEdgeId t2 = new_half_edge(object, v, te.loop);
    link_chain(object, {te.prev, t1, t2, te.next});
    // The twin runs the other way, so the parts pair crosswise: h1 goes o to v and matches t2, v
    // to o; h2 goes v to pv and matches t1, pv to v.
    const EdgeId first = object.edges.insert(Edge{std::nullopt, h1, t2, soft});
    const EdgeId second = object.edges.insert(Edge{std::nullopt, h2, t1, soft});
    pair_twins(object, h1, t2, first);
    pair_twins(object, h2, t1, second);
    out.edges = {old, first, second};
    t1_kept = t1;
    // t1 leaves the same vertex as t did, so the loop keeps its starting corner. This has to
    // happen before t is removed.
    if (object.loops.at(te.loop).first == HalfEdgeLink(t)) object.loops.at_mut(te.loop).first = t1;
    object.half_edges.remove(t);
  } else {
    const EdgeId first = object.edges.insert(Edge{std::nullopt, h1, std::nullopt, soft});
    const EdgeId second = object.edges.insert(Edge{std::nullopt, h2, std::nullopt, soft});
    object.half_edges.at_mut(h1).edge = first;
    object.half_edges.at_mut(h2).edge = second;
    out.edges = {old, first, second};
  }
  if (object.loops.at(he.loop).first == HalfEdgeLink(h)) object.loops.at_mut(he.loop).first = h1;
  object.half_edges.remove(h);
  object.edges.remove(old);
  // Runs after the removals, since a missing outgoing half-edge is how the code recognises that o
  // pointed at h. The other end, pv, can only have lost its outgoing half-edge if there was a
  // twin, as h itself leaves o.
  if (!object.half_edges.contains(object.vertices.at(o).outgoing)) object.vertices.at_mut(o).outgoing = h1;
  if (t1_kept && !object.half_edges.contains(object.vertices.at(pv).outgoing)) {
    object.vertices.at_mut(pv).outgoing = *t1_kept;
  }
  return out;
}

// The elements must already be in ring order, each ending where the next begins. The face's own
// link to its outer loop is not touched here; the caller sets it.
void wire_loop_sequence(Object& object, std::span<const HalfEdgeId> sequence, LoopId loop, FaceId face) {
  ZUV_INVARIANT(!sequence.empty(), "a loop sequence is not empty");
  for (HalfEdgeId h : sequence) object.half_edges.at_mut(h).loop = loop;
  link_cycle(object, sequence);
  Loop& l = object.loops.at_mut(loop);
  l.first = sequence[0];
  l.face = face;
}

// Positions of the cut ends come from start and end; only the inner points of path are read. A
// refusal can come after boundary edges are split or the loops rewired, leaving the object partly
// cut, which is why split_face_with_attrs passes a copy.
StickyResult<FaceSplitReport> do_split_face(Object& object, FaceId face, std::span<const Point3> path,
                                            const SplitEndpoint& start, const SplitEndpoint& end) {
  FaceSplitReport report;
  report.a = face;
  const LoopId outer = object.key(object.faces.at(face).outer_loop);

  VertexId va;
  if (const auto* v = std::get_if<VertexId>(&start)) {
    va = *v;
  } else {
    const auto& on = std::get<SplitOnEdge>(start);
    const BoundarySplit s = split_boundary_edge(object, on.half_edge, on.point);
    va = s.vertex;
    report.boundary_splits.push_back(s.edges);
  }
  VertexId vb;
  if (const auto* v = std::get_if<VertexId>(&end)) {
    vb = *v;
  } else {
    const auto& on = std::get<SplitOnEdge>(end);
    HalfEdgeId h = on.half_edge;
    // The end was classified before the start was split, so its half-edge may have been replaced.
    // Example: on an edge from 0 to 10 with the start at 3 and the end at 7, the first split
    // leaves 0-3 and 3-10, and the search finds 7 in the second part.
    if (!object.half_edges.contains(h)) {
      // Both ends were on one edge: the end lies on one of the parts the start made.
      std::optional<HalfEdgeId> found;
      for (HalfEdgeId k : object.loop_half_edges(outer)) {
        if (inside_segment(origin_pos(object, k), end_pos(object, k), on.point)) {
          found = k;
          break;
        }
      }
      if (!found) return fail(StickyErrorKind::EndpointNotOnBoundary, 1);
      h = *found;
    }
    const BoundarySplit s = split_boundary_edge(object, h, on.point);
    vb = s.vertex;
    report.boundary_splits.push_back(s.edges);
  }

  // Looked up only after both boundary splits, because a split replaces half-edges and an earlier
  // result could be stale.
  const HalfEdgeId ha = ring_half_edge_from(object, outer, va, "v0 is on the outer loop");
  const HalfEdgeId hb = ring_half_edge_from(object, outer, vb, "v1 is on the outer loop");

  std::vector<VertexId> chain{va};
  for (std::size_t i = 1; i + 1 < path.size(); ++i)
    chain.push_back(object.vertices.insert(Vertex{path[i], std::nullopt}));
  chain.push_back(vb);

  std::vector<HalfEdgeId> forward, backward;
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    // Both half-edges of a cut segment start without a loop; wire_loop_sequence assigns it once
    // the side each belongs to is known.
    const HalfEdgeId f = new_half_edge(object, chain[i], LoopId{});
    const HalfEdgeId b = new_half_edge(object, chain[i + 1], LoopId{});
    const EdgeId e = object.edges.insert(Edge{std::nullopt, f, b, false});
    object.half_edges.at_mut(f).twin = b;
    object.half_edges.at_mut(f).edge = e;
    object.half_edges.at_mut(b).twin = f;
    object.half_edges.at_mut(b).edge = e;
    forward.push_back(f);
    backward.push_back(b);
    report.cut_edges.push_back(e);
  }
  std::reverse(backward.begin(), backward.end());  // from B back to A

  // Both runs are collected before any rewiring, as they follow the original ring. On a ring v0 v1
  // v2 v3 cut from v0 to v2, chain1 is v0-v1, v1-v2 and is closed by the backward half-edge v2-v0;
  // chain2 is v2-v3, v3-v0 and is closed by v0-v2.
  std::vector<HalfEdgeId> chain1 = collect_chain(object, ha, hb);
  std::vector<HalfEdgeId> chain2 = collect_chain(object, hb, ha);

  const Face& cut = object.faces.at(face);
  // Loop and face refer to each other, so the loop is inserted with blank links first and
  // wire_loop_sequence fills them in when the face's key exists.
  const LoopId new_loop = object.loops.insert(Loop{FaceId{}, HalfEdgeId{}, false});
  const FaceId fb = object.faces.insert(Face{cut.plane, cut.material, cut.uv_frame(), cut.surface(), new_loop});
  report.b = fb;

  chain1.insert(chain1.end(), backward.begin(), backward.end());
  chain2.insert(chain2.end(), forward.begin(), forward.end());
  wire_loop_sequence(object, chain1, outer, face);
  wire_loop_sequence(object, chain2, new_loop, fb);

  // forward[i] leaves chain[i], so each new inner vertex gets a half-edge that starts at it.
  for (std::size_t i = 1; i + 1 < chain.size(); ++i) object.vertices.at_mut(chain[i]).outgoing = forward[i];
  object.vertices.at_mut(va).outgoing = ha;
  object.vertices.at_mut(vb).outgoing = hb;

  // Holes go with the side that holds them; one the cut passes through is refused.
  const std::vector<LoopLink> holes = object.faces.at_mut(face).take_holes();
  // Read after the rewiring, so this is the outline of the kept side only.
  const std::vector<Point3> ring_a = object.loop_positions(outer);
  const Vec3 n = object.faces.at(face).plane.normal;
  for (LoopLink hole : holes) {
    std::size_t inside = 0;
    const std::vector<Point3> ring = object.loop_positions(hole);
    for (const Point3& p : ring) inside += geom2d::point_inside_polygon(p, ring_a, n) ? 1 : 0;
    // Decided by counting hole vertices inside the kept side. For a hole of four vertices, 4
    // leaves it on this face, 0 moves it to the new face along with its loop's face link, and 1 to
    // 3 means the cut separates them.
    if (inside == ring.size()) {
      object.faces.at_mut(face).add_hole(hole);
    } else if (inside == 0) {
      object.faces.at_mut(fb).add_hole(hole);
      object.loops.at_mut(hole).face = fb;
    } else {
      return fail(StickyErrorKind::PathNotSimple);
    }
  }

  // The new face joins the first shell that lists the cut face.
  for (auto [sk, s] : object.shells) {
    if (std::find(s.faces.begin(), s.faces.end(), FaceLink(face)) != s.faces.end()) {
      s.faces.push_back(fb);
      break;
    }
  }
  object.watertight = object.computed_watertight();
  return report;
}

// The records' order says nothing about which side is a or b, so each is matched by its sample
// point. A record whose sample falls in neither face is dropped, and that leaves the attributes
// copied by the cut in place.
void apply_split_restore(Object& object, FaceId a, FaceId b, const RestorePair& restore) {
  for (const auto* rec : {&restore.first, &restore.second}) {
    if (!*rec) continue;
    const FaceRestore& r = **rec;
    for (FaceId f : {a, b}) {
      const Face& face = object.faces.at(f);
      // The ring test is given only a normal, so the distance from the plane has to be checked
      // separately.
      if (!(std::fabs(face.plane.signed_distance(r.sample)) <= tol::POINT_MERGE)) continue;
      std::vector<std::vector<Point3>> holes;
      for (LoopLink l : face.holes()) holes.push_back(object.loop_positions(l));
      if (!inside_rings(r.sample, object.loop_positions(face.outer_loop), holes, face.plane.normal)) continue;
      Face& target = object.faces.at_mut(f);
      target.material = r.material;
      target.set_uv_frame(r.uv_frame);
      target.set_surface(r.surface);
      break;
    }
  }
}

StickyResult<FaceSplitReport> split_face_with_attrs(Object& object, const SplitFace& request) {
  if (!object.faces.contains(request.face)) return fail(StickyErrorKind::UnknownFace);
  const auto& path = request.path;
  if (path.size() < 2) return fail(StickyErrorKind::PathTooShort);
  const Face& f = object.faces.at(request.face);
  const std::vector<HalfEdgeId> ring = object.loop_half_edges(f.outer_loop);
  const auto start = classify_endpoint(object, ring, path.front());
  if (!start) return fail(StickyErrorKind::EndpointNotOnBoundary, 0);
  const auto end = classify_endpoint(object, ring, path.back());
  if (!end) return fail(StickyErrorKind::EndpointNotOnBoundary, 1);

  const Vec3 n = f.plane.normal;
  const std::vector<Point3> outer = object.loop_positions(f.outer_loop);
  std::vector<std::vector<Point3>> holes;
  for (LoopLink l : f.holes()) holes.push_back(object.loop_positions(l));
  for (std::size_t i = 1; i + 1 < path.size(); ++i) {
    if (!(std::fabs(f.plane.signed_distance(path[i])) <= tol::POINT_MERGE) || !inside_rings(path[i], outer, holes, n)) {
      return fail(StickyErrorKind::PointNotOnFace, i);
    }
  }
  // Uses the resolved end positions, so an end that matched a vertex is tested at the vertex's
  // exact position, the same geometry do_split_face will build.
  std::vector<Point3> cut{endpoint_pos(object, *start)};
  cut.insert(cut.end(), path.begin() + 1, path.end() - 1);
  cut.push_back(endpoint_pos(object, *end));
  if (!cut_is_simple(cut, outer, holes, n)) return fail(StickyErrorKind::PathNotSimple);

  // All changes go to the copy, and the caller's object is replaced only after validation, so
  // every refusal leaves it as it was. The keys classified on the original are used on the copy as
  // they are.
  Object copy = object;
  auto report = do_split_face(copy, request.face, path, *start, *end);
  if (!report) return report;
  if (request.restore) apply_split_restore(copy, report->a, report->b, *request.restore);
  if (!copy.validate()) return fail(StickyErrorKind::WouldCorrupt);
  object = std::move(copy);
  return report;
}

std::optional<FaceRestore> face_restore(const Object& object, FaceId face) {
  const Face& f = object.faces.at(face);
  std::vector<std::vector<Point3>> holes;
  for (LoopLink l : f.holes()) holes.push_back(object.loop_positions(l));
  // The sample is what later lets apply_split_restore recognise this face's side, so without one
  // no record is made.
  const auto sample = geom2d::interior_point_of_loops(object.loop_positions(f.outer_loop), holes, f.plane);
  if (!sample) return std::nullopt;
  return FaceRestore{f.uv_frame(), f.surface(), f.material, *sample};
}

}  // namespace zuv::kernel::ops
