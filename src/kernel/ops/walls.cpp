// Wall building for planar faces and the radial offset of a faceted cylinder.
#include "kernel/ops/walls.hpp"

#include <cmath>
#include <map>
#include <set>

#include "kernel/geom/geom2d.hpp"
#include "kernel/ops/sweep_guard.hpp"

namespace zuv::kernel::ops {

namespace {

// A loop's half-edges and their origins as they were before the lift.
struct LoopWalk {
  std::vector<HalfEdgeId> hs;
  std::vector<VertexId> vs;
};

// Vertical half-edges at a face vertex V still waiting for their twins: `down` runs V' -> V,
// `up` runs V -> V'.
struct StepEdges {
  std::optional<HalfEdgeId> down;
  std::optional<HalfEdgeId> up;
};

// Pairs the new vertical half-edge `h` with the one waiting in `waiting`, or leaves it in
// `parking` to wait for its own twin.
void pair_or_park(Object& obj, HalfEdgeId h, std::optional<HalfEdgeId>& waiting, std::optional<HalfEdgeId>& parking) {
  if (waiting) {
    twin_half_edges(obj, h, *waiting);
    waiting.reset();
  } else {
    parking = h;
  }
}

// The kind of a boundary half-edge of the pushed face, which every one has.
BoundaryEdgeKind edge_kind(const EdgeKinds& kinds, HalfEdgeId h) {
  const auto it = kinds.find(h);
  ZUV_INVARIANT(it != kinds.end(), "every face half-edge has a boundary kind");
  return it->second;
}

bool is_perpendicular(const EdgeKinds& kinds, HalfEdgeId h) {
  return edge_kind(kinds, h) == BoundaryEdgeKind::Perpendicular;
}

// The pushed face's loops, each with its half-edges' origins, as they are before any change.
std::vector<LoopWalk> walk_loops(const Object& copy, std::span<const LoopId> loops) {
  std::vector<LoopWalk> walks;
  for (LoopId l : loops) {
    LoopWalk w;
    w.hs = copy.loop_half_edges(l);
    for (HalfEdgeId h : w.hs) w.vs.push_back(copy.key(copy.half_edges.at(h).origin));
    walks.push_back(std::move(w));
  }
  return walks;
}

// Vertex pass: a vertex between two stretched (perpendicular) neighbours moves by `offset`; any
// other gets a moved copy. Answers the copies, by original vertex.
std::map<VertexId, VertexId> lift_vertices(Object& copy, const std::vector<LoopWalk>& walks, const EdgeKinds& kinds,
                                           const Vec3& offset) {
  std::map<VertexId, VertexId> copies;
  std::set<VertexId> moved;
  for (const LoopWalk& w : walks) {
    const std::size_t len = w.hs.size();
    for (std::size_t i = 0; i < len; ++i) {
      const VertexId v = w.vs[i];
      if (is_perpendicular(kinds, w.hs[i]) && is_perpendicular(kinds, w.hs[(i + len - 1) % len])) {
        if (moved.insert(v).second) copy.vertices.at_mut(v).pos += offset;
      } else if (!copies.contains(v)) {
        const Point3 p = copy.vertices.at(v).pos + offset;
        copies.emplace(v, copy.vertices.insert(Vertex{p, std::nullopt}));
      }
    }
  }
  return copies;
}

// Re-pointing pass: the face now runs over the copies; an original vertex whose outgoing
// half-edge was the face's takes the twin of the face's half-edge before it.
void repoint_face(Object& copy, const std::vector<LoopWalk>& walks, const std::map<VertexId, VertexId>& copies) {
  for (const LoopWalk& w : walks) {
    const std::size_t len = w.hs.size();
    for (std::size_t i = 0; i < len; ++i) {
      const auto c = copies.find(w.vs[i]);
      if (c == copies.end()) continue;
      const HalfEdgeId prev = w.hs[(i + len - 1) % len];
      Vertex& v = copy.vertices.at_mut(w.vs[i]);
      if (v.outgoing == HalfEdgeLink(w.hs[i])) v.outgoing = copy.half_edges.key(*copy.half_edges.at(prev).twin);
      copy.half_edges.at_mut(w.hs[i]).origin = c->second;
      copy.vertices.at_mut(c->second).outgoing = w.hs[i];
    }
  }
}

// Stretching pass: a perpendicular neighbour keeps its plane and gains the vertical steps
// W -> W' and V' -> V around its edge X (which runs W -> V, now W' -> V'). Answers the steps
// still waiting for their twins, by face vertex.
std::map<VertexId, StepEdges> stretch_neighbors(Object& copy, const std::vector<LoopWalk>& walks,
                                                const EdgeKinds& kinds, const std::map<VertexId, VertexId>& copies) {
  std::map<VertexId, StepEdges> steps;
  for (const LoopWalk& w : walks) {
    const std::size_t len = w.hs.size();
    for (std::size_t i = 0; i < len; ++i) {
      if (!is_perpendicular(kinds, w.hs[i])) continue;
      const VertexId v = w.vs[i];
      const VertexId wv = w.vs[(i + 1) % len];
      const HalfEdgeId x = copy.half_edges.key(*copy.half_edges.at(w.hs[i]).twin);
      const LoopId xl = copy.key(copy.half_edges.at(x).loop);
      if (const auto c = copies.find(v); c != copies.end() && !steps[v].down) {
        const HalfEdgeId h1 = new_half_edge(copy, c->second, xl);
        const HalfEdgeId after = copy.key(copy.half_edges.at(x).next);
        link_chain(copy, {x, h1, after});
        copy.vertices.at_mut(c->second).outgoing = h1;
        steps[v].down = h1;
      }
      if (const auto c = copies.find(wv); c != copies.end() && !steps[wv].up) {
        const HalfEdgeId h2 = new_half_edge(copy, wv, xl);
        const HalfEdgeId before = copy.key(copy.half_edges.at(x).prev);
        link_chain(copy, {before, h2, x});
        copy.half_edges.at_mut(x).origin = c->second;
        copy.vertices.at_mut(c->second).outgoing = x;
        copy.vertices.at_mut(wv).outgoing = h2;
        steps[wv].up = h2;
      }
    }
  }
  return steps;
}

// One wall: the quadrilateral Q' -> P' -> P -> Q under the face's half-edge `h` (P -> Q), added
// to `shell`. Its top twins `h`; the old edge of `h`, with its circle claim and soft flag,
// becomes its bottom; its sides pair with waiting steps or wait in `steps`.
// `NonManifoldResult` when the quadrilateral has no plane.
PushPullResult<FaceId> build_wall(Object& copy, HalfEdgeId h, VertexId p, VertexId q,
                                  const std::map<VertexId, VertexId>& copies, std::map<VertexId, StepEdges>& steps,
                                  ShellId shell) {
  const auto pc = copies.find(p);
  const auto qc = copies.find(q);
  ZUV_INVARIANT(pc != copies.end() && qc != copies.end(), "wall corners have copies");
  const VertexId p2 = pc->second, q2 = qc->second;
  const HalfEdgeId t = copy.half_edges.key(*copy.half_edges.at(h).twin);

  const LoopId loop = copy.loops.insert(Loop{FaceId{}, HalfEdgeId{}, false});
  const HalfEdgeId a = new_half_edge(copy, p2, loop);
  pair_or_park(copy, a, steps[p].up, steps[p].down);
  const HalfEdgeId bh = new_half_edge(copy, q, loop);
  pair_or_park(copy, bh, steps[q].down, steps[q].up);
  const HalfEdgeId c = new_half_edge(copy, q2, loop);
  const HalfEdgeId d = new_half_edge(copy, p, loop);
  const HalfEdgeId cycle[] = {c, a, d, bh};
  link_cycle(copy, cycle);
  copy.loops.at_mut(loop).first = c;

  twin_half_edges(copy, h, c);
  const EdgeId te = copy.key(copy.half_edges.at(t).edge);
  Edge& old = copy.edges.at_mut(te);
  old.first = t;
  old.twin = d;
  pair_twins(copy, t, d, te);

  copy.vertices.at_mut(q2).outgoing = c;
  copy.vertices.at_mut(p2).outgoing = a;
  copy.vertices.at_mut(p).outgoing = d;

  const Point3 ring[] = {copy.vertices.at(q2).pos, copy.vertices.at(p2).pos, copy.vertices.at(p).pos,
                         copy.vertices.at(q).pos};
  const auto plane = Plane::from_polygon(ring);
  if (!plane) return fail(PushPullError::NonManifoldResult);
  const FaceId wall = copy.faces.insert(Face{*plane, std::nullopt, std::nullopt, std::nullopt, loop});
  copy.loops.at_mut(loop).face = wall;
  copy.shells.at_mut(shell).faces.push_back(wall);
  return wall;
}

}  // namespace

PushPullResult<std::vector<FaceId>> push_pull_build_walls(Object& copy, FaceId face, std::span<const LoopId> loops,
                                                          const EdgeKinds& kinds, std::span<const FaceId> neighbors,
                                                          const Vec3& offset) {
  const std::vector<LoopWalk> walks = walk_loops(copy, loops);
  const std::map<VertexId, VertexId> copies = lift_vertices(copy, walks, kinds, offset);
  repoint_face(copy, walks, copies);
  std::map<VertexId, StepEdges> steps = stretch_neighbors(copy, walks, kinds, copies);
  const ShellId shell = shell_of(copy, face);

  // A wall under every edge that is not perpendicular, in walk order.
  std::vector<FaceId> walls;
  for (const LoopWalk& w : walks) {
    const std::size_t len = w.hs.size();
    for (std::size_t i = 0; i < len; ++i) {
      if (is_perpendicular(kinds, w.hs[i])) continue;
      const auto wall = build_wall(copy, w.hs[i], w.vs[i], w.vs[(i + 1) % len], copies, steps, shell);
      if (!wall) return fail(wall.error());
      walls.push_back(*wall);
    }
  }

  if (auto r = refit_face_plane(copy, face); !r) return fail(r.error());
  for (FaceId nf : neighbors) {
    if (auto r = refit_face_plane(copy, nf); !r) return fail(r.error());
  }
  return walls;
}

std::vector<FaceId> connected_cylinder_faces(const Object& object, FaceId face) {
  const SurfaceRef claim = *object.faces.at(face).surface();
  std::set<FaceId> found{face};
  std::vector<FaceId> todo{face};
  while (!todo.empty()) {
    const FaceId f = todo.back();
    todo.pop_back();
    for (LoopId l : face_loops(object, f)) {
      for (HalfEdgeId h : object.loop_half_edges(l)) {
        const auto& twin = object.half_edges.at(h).twin;
        if (!twin) continue;
        const FaceId g = object.key(object.loops.at(object.half_edges.at(*twin).loop).face);
        const Face& gf = object.faces.at(g);
        if (gf.surface() && claim.same_surface(*gf.surface()) && found.insert(g).second) todo.push_back(g);
      }
    }
  }
  // Set order is key order, which is slot order for live keys.
  return {found.begin(), found.end()};
}

PushPullResult<PushPullReport> offset_cylinder_wall(Object& object, FaceId face, double distance, bool replay) {
  const Face& pushed = object.faces.at(face);
  const SurfaceRef claim = *pushed.surface();
  const Point3 c = claim.origin;
  const Vec3 a = claim.axis;
  const double e = pushed.plane.signed_distance(c);
  if (!(std::fabs(e) > tol::POINT_MERGE)) return fail(PushPullError::NonManifoldResult);
  // Axis behind the face: an outer cylinder grows when pulled. Axis in front: a bore shrinks.
  const double r = claim.radius;
  const double r2 = e < 0 ? r + distance : r - distance;
  if (!(r2 > tol::POINT_MERGE)) return fail(PushPullError::RadiusVanishes);

  const std::vector<FaceId> cylinder = connected_cylinder_faces(object, face);
  SecondaryMap<VertexId, char> moved(object.vertices.slot_capacity());
  std::vector<VertexId> moved_list;
  for (FaceId f : cylinder) {
    for (LoopId l : face_loops(object, f)) {
      for (HalfEdgeId h : object.loop_half_edges(l)) {
        const VertexId v = object.key(object.half_edges.at(h).origin);
        if (!moved.contains(v)) {
          moved.insert(v, 1);
          moved_list.push_back(v);
        }
      }
    }
  }

  Object copy = object;
  const double scale = r2 / r;
  for (VertexId v : moved_list) {
    Point3& p = copy.vertices.at_mut(v).pos;
    const Point3 foot = c + a * (p - c).dot(a);
    p = foot + (p - foot) * scale;
  }

  // Every face with a moved vertex must stay planar, in slot order.
  SecondaryMap<FaceId, char> touched(copy.faces.slot_capacity());
  for (const auto& [hk, he] : copy.half_edges) {
    if (moved.contains(copy.key(he.origin))) touched.insert(copy.key(copy.loops.at(he.loop).face), 1);
  }
  std::set<FaceId> affected;
  for (FaceId f : copy.faces.keys()) {
    if (touched.contains(f)) affected.insert(f);
  }
  for (FaceId f : affected) {
    const auto plane = Plane::from_polygon(copy.loop_positions(copy.faces.at(f).outer_loop));
    if (!plane) return fail(PushPullError::WallNeighborNonPlanar);
    for (LoopId l : face_loops(copy, f)) {
      for (const Point3& p : copy.loop_positions(l)) {
        if (!(std::fabs(plane->signed_distance(p)) <= copy.tolerance)) {
          return fail(PushPullError::WallNeighborNonPlanar);
        }
      }
    }
    if (auto rf = refit_face_plane(copy, f); !rf) return fail(rf.error());
  }
  for (FaceId f : affected) {
    const Face& af = copy.faces.at(f);
    std::vector<std::vector<Point3>> holes;
    for (LoopLink l : af.holes()) holes.push_back(copy.loop_positions(l));
    for (std::size_t i = 0; i < holes.size(); ++i) {
      for (std::size_t j = i + 1; j < holes.size(); ++j) {
        if (geom2d::boundaries_contact(holes[i], holes[j])) return fail(PushPullError::NonManifoldResult);
        for (const Point3& p : holes[i]) {
          if (geom2d::point_inside_polygon(p, holes[j], af.plane.normal)) return fail(PushPullError::NonManifoldResult);
        }
        for (const Point3& p : holes[j]) {
          if (geom2d::point_inside_polygon(p, holes[i], af.plane.normal)) return fail(PushPullError::NonManifoldResult);
        }
      }
    }
  }

  if (!replay) {
    if (any_improper_contact(copy, affected)) return fail(PushPullError::NonManifoldResult);
    if (auto g = offset_engulfment_guard(object, copy, affected); !g) return fail(g.error());
  }

  for (FaceId f : cylinder) copy.faces.at_mut(f).set_surface(SurfaceRef{c, a, r2});
  copy.drop_stale_edge_curves();
  if (!copy.validate()) return fail(PushPullError::NonManifoldResult);
  object = std::move(copy);
  PushPullReport report;
  report.face = face;
  return report;
}

}  // namespace zuv::kernel::ops
