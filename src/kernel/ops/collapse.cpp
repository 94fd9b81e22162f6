// Coplanar collapse of flattened walls, and its use as the undo of a wall-building pull.
#include "kernel/ops/collapse.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace zuv::kernel::ops {

namespace {

// The wall loop behind face half-edge h when it is four-sided and h's edge lands exactly on its
// far edge after moving by `offset`; the face-direction test is the caller's.
std::optional<CollapsePlan> wall_plan(const Object& obj, HalfEdgeId h, const Vec3& offset) {
  // Read only. With h running x to z, its twin w1 runs z to x, so the wall continues w2 from x to
  // v, w3 from v to y and w4 from y to z.
  const HalfEdge& he = obj.half_edges.at(h);
  if (!he.twin) return std::nullopt;
  CollapsePlan p;
  p.h = h;
  p.w1 = obj.half_edges.key(*he.twin);
  p.w2 = obj.key(obj.half_edges.at(p.w1).next);
  p.w3 = obj.key(obj.half_edges.at(p.w2).next);
  p.w4 = obj.key(obj.half_edges.at(p.w3).next);
  // Three steps on from w1 must close the loop: a triangle is already back at w1 by w4, and a
  // five-sided wall has one more half-edge to go, so both fail here.
  if (obj.half_edges.at(p.w4).next != HalfEdgeLink(p.w1)) return std::nullopt;
  p.wall = obj.key(obj.loops.at(obj.half_edges.at(p.w1).loop).face);
  p.far1 = obj.key(obj.half_edges.at(p.w3).origin);
  p.far2 = obj.key(obj.half_edges.at(p.w4).origin);
  const Point3 x = obj.vertices.at(he.origin).pos;
  const Point3 z = obj.vertices.at(obj.half_edges.at(p.w1).origin).pos;
  const Point3 v = obj.vertices.at(p.far1).pos;
  const Point3 y = obj.vertices.at(p.far2).pos;
  // Squared distances are compared with a squared tolerance. The negated test also turns down NaN
  // coordinates, which a plain "greater than" would let through.
  if (!(distance_squared(x + offset, v) <= tol::POINT_MERGE_SQ)) return std::nullopt;
  if (!(distance_squared(z + offset, y) <= tol::POINT_MERGE_SQ)) return std::nullopt;
  return p;
}

// Drops the zero-length half-edge t from its loop; its successor takes over its origin.
void unlink_half_edge(Object& obj, HalfEdgeId t) {
  // Taken by value, because the links are still needed while the loop around t is rewired.
  const HalfEdge te = obj.half_edges.at(t);
  const HalfEdgeId n = obj.key(te.next);
  // For a side from x to far corner v, t runs v to x, so its successor moves from x to v. On the
  // other side t starts at the near corner, so the successor takes that corner for now and the
  // merge pass in `collapse_plans_surgery` moves it to the far one.
  if (obj.half_edges.at(n).origin != te.origin) {
    obj.half_edges.at_mut(n).origin = te.origin;
    obj.vertices.at_mut(te.origin).outgoing = n;
  }
  link_half_edges(obj, te.prev, n);
  Loop& l = obj.loops.at_mut(te.loop);
  // The loop must not keep t as its entry point once t is removed.
  if (l.first == HalfEdgeLink(t)) l.first = n;
  obj.half_edges.remove(t);
}

// Stops at the first shell that lists the face, leaving the loop right after the erase so the
// invalidated iterator is not used again.
void remove_face_from_shell(Object& obj, FaceId face) {
  for (auto [sk, s] : obj.shells) {
    const auto it = std::find(s.faces.begin(), s.faces.end(), FaceLink(face));
    if (it != s.faces.end()) {
      s.faces.erase(it);
      return;
    }
  }
  invariant_failed("a wall face belongs to a shell");
}

}  // namespace

std::vector<CollapsePlan> find_collapse_plans(const Object& object, FaceId face, std::span<const LoopId> loops,
                                              const EdgeKinds& kinds, const Vec3& offset) {
  const Vec3 n = object.faces.at(face).plane.normal;
  std::vector<CollapsePlan> plans;
  for (LoopId l : loops) {
    for (HalfEdgeId h : object.loop_half_edges(l)) {
      const auto k = kinds.find(h);
      ZUV_INVARIANT(k != kinds.end(), "every face half-edge has a boundary kind");
      if (k->second != BoundaryEdgeKind::Perpendicular) continue;
      auto plan = wall_plan(object, h, offset);
      if (!plan) continue;
      // A far edge without a twin has no face beyond it for the pushed face to join.
      const auto& far_twin = object.half_edges.at(plan->w3).twin;
      if (!far_twin) continue;
      const FaceLink beyond = object.loops.at(object.half_edges.at(*far_twin).loop).face;
      // Compares unit directions by dot product, so a face beyond that points the opposite way
      // gives about -1 and is rejected.
      if (!(n.dot(object.faces.at(beyond).plane.normal) >= tol::PARALLEL)) continue;
      plans.push_back(*plan);
    }
  }
  return plans;
}

std::optional<PushPullResult<std::vector<FaceId>>> try_collapse_coplanar_step(Object& object, FaceId face,
                                                                              std::span<const LoopId> loops,
                                                                              const EdgeKinds& kinds,
                                                                              const Vec3& offset) {
  const auto plans = find_collapse_plans(object, face, loops, kinds, offset);
  // The empty optional means the object is untouched and the caller can try something else; an
  // error inside a filled optional comes from the surgery, which may already have made edits.
  if (plans.empty()) return std::nullopt;
  return collapse_plans_surgery(object, face, loops, plans, offset);
}

// Works in a fixed order: move the corners, rewire and remove wall by wall, merge the corners,
// then refit planes. An error return can leave the object half edited.
PushPullResult<std::vector<FaceId>> collapse_plans_surgery(Object& object, FaceId face, std::span<const LoopId> loops,
                                                           std::span<const CollapsePlan> plans, const Vec3& offset) {
  std::set<VertexId> landing;
  std::set<LoopId> wall_loops;
  for (const CollapsePlan& p : plans) {
    landing.insert(p.far1);
    landing.insert(p.far2);
    // Collected before any wall is removed, so that a plan can recognise a neighbouring wall whose
    // own turn is still to come.
    wall_loops.insert(object.key(object.faces.at(p.wall).outer_loop));
  }
  std::set<VertexId> seen;
  for (LoopId l : loops) {
    for (HalfEdgeId h : object.loop_half_edges(l)) {
      const VertexId v = object.key(object.half_edges.at(h).origin);
      // `seen` shifts a corner once even if several half-edges leave it. A far corner that also
      // lies on the face stays put, since it is already at its landing position.
      if (seen.insert(v).second && !landing.contains(v)) object.vertices.at_mut(v).pos += offset;
    }
  }

  std::vector<std::pair<VertexId, VertexId>> merges;
  std::vector<FaceId> removed;
  for (const CollapsePlan& p : plans) {
    const HalfEdgeId hn = object.key(object.half_edges.at(p.h).next);
    const VertexId a = object.key(object.half_edges.at(p.h).origin);
    const VertexId b = object.key(object.half_edges.at(hn).origin);
    // When two planned walls are neighbours, the earlier plan has already set this origin to the
    // shared far corner, so there is nothing left to merge.
    if (a != p.far1) merges.emplace_back(a, p.far1);
    if (b != p.far2) merges.emplace_back(b, p.far2);
    object.half_edges.at_mut(p.h).origin = p.far1;
    object.vertices.at_mut(p.far1).outgoing = p.h;
    object.half_edges.at_mut(hn).origin = p.far2;

    // g is the half-edge of the face beyond, running far2 to far1. It becomes the twin of h, which
    // now runs far1 to far2, and the pair keeps the far edge's record.
    const auto g_opt = object.half_edges.at(p.w3).twin;
    if (!g_opt) return fail(PushPullError::NonManifoldResult);
    const HalfEdgeId g = object.half_edges.key(*g_opt);
    const EdgeId ge = object.key(object.half_edges.at(g).edge);
    HalfEdge& h = object.half_edges.at_mut(p.h);
    h.twin = g;
    h.edge = ge;
    object.half_edges.at_mut(g).twin = p.h;
    Edge& e = object.edges.at_mut(ge);
    e.first = g;
    e.twin = p.h;
    object.vertices.at_mut(p.far2).outgoing = g;

    for (HalfEdgeId side : {p.w2, p.w4}) {
      const auto t = object.half_edges.at(side).twin;
      ZUV_INVARIANT(t.has_value(), "a wall side half-edge has a twin");
      // Where two collapsing walls meet, both sides go with their walls (the other wall may
      // already be gone).
      const HalfEdge* th = object.half_edges.get(*t);
      if (th == nullptr || wall_loops.contains(object.key(th->loop))) continue;
      unlink_half_edge(object, object.half_edges.key(*t));
    }

    // w3 is left out because its edge now belongs to h and g; the edge of w1 is the old edge of h
    // and goes.
    for (HalfEdgeId w : {p.w1, p.w2, p.w4}) {
      // Two walls may share a side edge, which the first removal took.
      const HalfEdge* he = object.half_edges.get(w);
      if (he != nullptr && object.edges.contains(he->edge)) object.edges.remove(object.key(he->edge));
    }
    object.loops.remove(object.key(object.faces.at(p.wall).outer_loop));
    for (HalfEdgeId w : {p.w1, p.w2, p.w3, p.w4}) object.half_edges.remove(w);
    remove_face_from_shell(object, p.wall);
    object.faces.remove(p.wall);
    removed.push_back(p.wall);
  }

  // Merged corners: every half-edge leaving a moved corner now leaves the far vertex it landed
  // on. One pass over the half-edges, then the corners are freed in recorded order.
  std::map<VertexId, VertexId> replace;
  // A corner recorded twice keeps its first target, as `emplace` does not overwrite.
  for (const auto& [from, to] : merges) {
    if (from != to && object.vertices.contains(from)) replace.emplace(from, to);
  }
  if (!replace.empty()) {
    for (auto [hk, he] : object.half_edges) {
      if (const auto it = replace.find(object.key(he.origin)); it != replace.end()) he.origin = it->second;
    }
    for (const auto& [from, to] : merges) {
      if (replace.contains(from)) object.vertices.remove(from);
    }
  }

  // Planes wait until origins are final. The twin of a collapsed edge is now in the face beyond,
  // so the walk below reaches that face instead of the removed wall.
  if (auto r = refit_face_plane(object, face); !r) return fail(r.error());
  std::set<FaceId> refitted;
  for (LoopId l : loops) {
    for (HalfEdgeId h : object.loop_half_edges(l)) {
      const FaceId other = twin_face(object, h);
      if (!refitted.insert(other).second) continue;
      if (auto r = refit_face_plane(object, other); !r) return fail(r.error());
    }
  }
  return removed;
}

PushPullResult<PushPullReport> collapse_step(Object& object, std::span<const FaceId> walls, FaceId face,
                                             double distance) {
  if (!object.faces.contains(face)) return fail(PushPullError::UnknownFace);
  // With normal (0, 0, 1) and distance 2 the offset is (0, 0, -2), which takes back a pull of 2.
  const Vec3 offset = object.faces.at(face).plane.normal * -distance;
  std::set<FaceId> wall_set;
  for (FaceId w : walls) {
    if (object.faces.contains(w)) wall_set.insert(w);
  }
  const std::vector<LoopId> loops = face_loops(object, face);
  std::vector<CollapsePlan> plans;
  for (LoopId l : loops) {
    for (HalfEdgeId h : object.loop_half_edges(l)) {
      const auto& twin = object.half_edges.at(h).twin;
      if (!twin) continue;
      const FaceId wall = object.key(object.loops.at(object.half_edges.at(*twin).loop).face);
      // The surgery removes a wall's outer loop only, so a wall with holes gets no plan and the
      // count test below fails.
      if (!wall_set.contains(wall) || !object.faces.at(wall).holes().empty()) continue;
      if (auto plan = wall_plan(object, h, offset)) plans.push_back(*plan);
    }
  }
  // Dead or repeated walls shrink the set: {A, A} gives 2 walls but a set of 1, and fails. An
  // empty list passes with all counts 0, and the face is then moved without removing anything.
  if (plans.size() != walls.size() || plans.size() != wall_set.size()) return fail(PushPullError::NonManifoldResult);

  // Surgery and validation run on a copy, so each error return leaves the caller's object as it
  // was.
  Object copy = object;
  auto removed = collapse_plans_surgery(copy, face, loops, plans, offset);
  if (!removed) return fail(removed.error());
  copy.drop_stale_edge_curves();
  if (!copy.validate()) return fail(PushPullError::NonManifoldResult);
  object = std::move(copy);
  PushPullReport report;
  report.removed_walls = std::move(*removed);
  report.face = face;
  return report;
}

}  // namespace zuv::kernel::ops
