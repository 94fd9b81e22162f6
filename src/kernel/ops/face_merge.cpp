// Face merging: the checks, the surgery with run-end straightening, and the coplanar sweep.
#include "kernel/ops/face_merge.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "kernel/ops/push_pull.hpp"

namespace zuv::kernel::ops {

namespace {

FaceId face_of(const Object& obj, HalfEdgeId h) { return obj.loops.at(obj.half_edges.at(h).loop).face; }

bool same_or_opposite(const Vec3& a, const Vec3& b) {
  return (a - b).length() < tol::POINT_MERGE || (a + b).length() < tol::POINT_MERGE;
}

// B's first outer point lies in A's plane.
bool b_in_a_plane(const Object& obj, FaceId a, FaceId b) {
  const Face& fa = obj.faces.at(a);
  const Point3 q = obj.vertices.at(obj.half_edges.at(obj.loops.at(obj.faces.at(b).outer_loop).first).origin).pos;
  return std::fabs(fa.plane.signed_distance(q)) <= tol::POINT_MERGE;
}

// Dissolves run end V when it only joins two collinear edges of the merged face to their twins.
std::optional<EdgeId> straighten(Object& obj, FaceId a, VertexId v) {
  if (!obj.vertices.contains(v)) return std::nullopt;
  std::vector<HalfEdgeId> leaving;
  for (const auto& [hk, he] : obj.half_edges) {
    if (he.origin == v) leaving.push_back(hk);
  }
  if (leaving.size() != 2) return std::nullopt;
  const LoopId outer = obj.faces.at(a).outer_loop;
  const auto xi =
      std::find_if(leaving.begin(), leaving.end(), [&](HalfEdgeId h) { return obj.half_edges.at(h).loop == outer; });
  if (xi == leaving.end()) return std::nullopt;
  const HalfEdgeId x = *xi;
  const HalfEdgeId p = obj.half_edges.at(x).prev;
  const HalfEdgeId n = obj.half_edges.at(x).next;
  const Point3 vp = obj.vertices.at(v).pos;
  const Point3 pp = obj.vertices.at(obj.half_edges.at(p).origin).pos;
  const Point3 np = obj.vertices.at(obj.half_edges.at(n).origin).pos;
  const double l1 = distance(vp, pp), l2 = distance(np, vp);
  if (!(l1 >= tol::DEGENERACY && l2 >= tol::DEGENERACY)) return std::nullopt;
  if (!((((vp - pp) / l1).cross((np - vp) / l2)).length() < tol::POINT_MERGE)) return std::nullopt;
  const auto px = obj.half_edges.at(x).twin;
  const auto pt = obj.half_edges.at(p).twin;
  if (!px || !pt) return std::nullopt;
  const HalfEdgeId tx = *px, tp = *pt;
  if (obj.half_edges.at(tx).next != tp) return std::nullopt;

  obj.half_edges.at_mut(p).next = n;
  obj.half_edges.at_mut(n).prev = p;
  if (obj.loops.at(outer).first == x) obj.loops.at_mut(outer).first = p;
  const HalfEdgeId after = obj.half_edges.at(tp).next;
  obj.half_edges.at_mut(tx).next = after;
  obj.half_edges.at_mut(after).prev = tx;
  const LoopId tl = obj.half_edges.at(tp).loop;
  if (obj.loops.at(tl).first == tp) obj.loops.at_mut(tl).first = tx;
  const EdgeId pe = obj.half_edges.at(p).edge;
  const EdgeId xe = obj.half_edges.at(x).edge;
  obj.half_edges.at_mut(p).twin = tx;
  obj.half_edges.at_mut(tx).twin = p;
  obj.half_edges.at_mut(tx).edge = pe;
  Edge& e = obj.edges.at_mut(pe);
  e.first = p;
  e.twin = tx;
  obj.edges.remove(xe);
  const VertexId po = obj.half_edges.at(p).origin, no = obj.half_edges.at(n).origin;
  obj.half_edges.remove(x);
  obj.half_edges.remove(tp);
  obj.vertices.remove(v);
  if (!obj.half_edges.contains(obj.vertices.at(po).outgoing)) obj.vertices.at_mut(po).outgoing = p;
  if (!obj.half_edges.contains(obj.vertices.at(no).outgoing)) obj.vertices.at_mut(no).outgoing = n;
  return xe;
}

}  // namespace

StickyResult<FaceMergeReport> do_merge_faces(Object& object, FaceId a, FaceId b) {
  FaceMergeReport report;
  report.survivor = a;
  report.restore_a = face_restore(object, a);
  report.restore_b = face_restore(object, b);

  const LoopId outer_a = object.faces.at(a).outer_loop;
  const LoopId outer_b = object.faces.at(b).outer_loop;
  const std::vector<HalfEdgeId> ring_a = object.loop_half_edges(outer_a);
  const std::vector<HalfEdgeId> ring_b = object.loop_half_edges(outer_b);
  const std::set<HalfEdgeId> set_b(ring_b.begin(), ring_b.end());
  std::set<HalfEdgeId> shared_set;
  std::vector<HalfEdgeId> shared;
  for (HalfEdgeId h : ring_a) {
    const auto& t = object.half_edges.at(h).twin;
    if (t && set_b.contains(*t)) {
      shared.push_back(h);
      shared_set.insert(h);
    }
  }
  if (shared.empty()) return fail(StickyErrorKind::FacesNotCoplanar);

  const auto start = std::find_if(shared.begin(), shared.end(),
                                  [&](HalfEdgeId h) { return !shared_set.contains(object.half_edges.at(h).prev); });
  if (start == shared.end()) return fail(StickyErrorKind::SharedChainCoversBoundary);
  std::vector<HalfEdgeId> run{*start};
  while (true) {
    const HalfEdgeId nx = object.half_edges.at(run.back()).next;
    if (!shared_set.contains(nx) || nx == run.front()) break;
    run.push_back(nx);
  }
  if (run.size() < shared.size()) return fail(StickyErrorKind::SharedChainDisconnected);

  const std::size_t k = run.size();
  auto twin = [&](HalfEdgeId h) { return *object.half_edges.at(h).twin; };
  std::vector<HalfEdgeId> joined = collect_chain(object, object.half_edges.at(run[k - 1]).next, run[0]);
  const std::vector<HalfEdgeId> rest_b =
      collect_chain(object, object.half_edges.at(twin(run[0])).next, twin(run[k - 1]));
  joined.insert(joined.end(), rest_b.begin(), rest_b.end());
  if (2 * k + joined.size() != ring_a.size() + ring_b.size()) return fail(StickyErrorKind::WouldCorrupt);

  for (HalfEdgeId h : shared) report.removed_edges.push_back(object.half_edges.at(h).edge);
  const VertexId run_start = object.half_edges.at(run[0]).origin;
  const VertexId run_end = object.half_edges.at(object.half_edges.at(run[k - 1]).next).origin;
  wire_loop_sequence(object, joined, outer_a, a);

  std::vector<VertexId> inner;
  auto note = [&](VertexId v) {
    if (v != run_start && v != run_end && std::find(inner.begin(), inner.end(), v) == inner.end()) inner.push_back(v);
  };
  std::vector<HalfEdgeId> twins;
  std::vector<EdgeId> run_edges;
  for (HalfEdgeId h : run) {
    twins.push_back(twin(h));
    run_edges.push_back(object.half_edges.at(h).edge);
    note(object.half_edges.at(h).origin);
    note(object.half_edges.at(twin(h)).origin);
  }
  for (HalfEdgeId h : run) object.half_edges.remove(h);
  for (HalfEdgeId h : twins) object.half_edges.remove(h);
  for (EdgeId e : run_edges) object.edges.remove(e);
  if (!inner.empty()) {
    std::set<VertexId> used;
    for (const auto& [hk, he] : object.half_edges) used.insert(he.origin);
    for (VertexId v : inner) {
      if (!used.contains(v)) object.vertices.remove(v);
    }
  }

  for (VertexId v : {run_start, run_end}) {
    if (auto absorbed = straighten(object, a, v)) report.removed_edges.push_back(*absorbed);
  }

  // A vertex that lost its outgoing half-edge takes the last one in slot order that leaves it.
  std::set<VertexId> broken;
  for (const auto& [vk, v] : object.vertices) {
    if (!object.half_edges.contains(v.outgoing)) broken.insert(vk);
  }
  if (!broken.empty()) {
    for (const auto& [hk, he] : object.half_edges) {
      if (broken.contains(he.origin)) object.vertices.at_mut(he.origin).outgoing = hk;
    }
  }

  const Face fb = object.faces.at(b);
  for (LoopId l : fb.inner_loops) {
    object.faces.at_mut(a).inner_loops.push_back(l);
    object.loops.at_mut(l).face = a;
  }
  object.loops.remove(outer_b);
  object.faces.remove(b);
  for (auto [sk, s] : object.shells) std::erase(s.faces, b);

  // The merged ring; a walk that does not close is corrupt topology.
  std::vector<Point3> ring;
  HalfEdgeId h = object.loops.at(outer_a).first;
  do {
    ring.push_back(object.vertices.at(object.half_edges.at(h).origin).pos);
    h = object.half_edges.at(h).next;
    if (ring.size() > object.half_edges.size()) return fail(StickyErrorKind::WouldCorrupt);
  } while (h != object.loops.at(outer_a).first);
  Face& fa = object.faces.at_mut(a);
  if (const auto plane = Plane::from_polygon(ring)) fa.plane = *plane;
  if (fa.surface != fb.surface) fa.surface.reset();
  object.watertight = object.computed_watertight();
  return report;
}

StickyResult<FaceMergeReport> merge_faces(Object& object, EdgeId edge) {
  const Edge* e = object.edges.get(edge);
  if (e == nullptr) return fail(StickyErrorKind::UnknownEdge);
  if (!e->twin) return fail(StickyErrorKind::BoundaryEdge);
  const FaceId a = face_of(object, e->first), b = face_of(object, *e->twin);
  if (a == b) return fail(StickyErrorKind::SameFaceOnBothSides);
  if (object.loops.at(object.half_edges.at(e->first).loop).hole ||
      object.loops.at(object.half_edges.at(*e->twin).loop).hole) {
    return fail(StickyErrorKind::BoundaryEdge);
  }
  if (!same_or_opposite(object.faces.at(a).plane.normal, object.faces.at(b).plane.normal) ||
      !b_in_a_plane(object, a, b)) {
    return fail(StickyErrorKind::FacesNotCoplanar);
  }
  Object copy = object;
  auto report = do_merge_faces(copy, a, b);
  if (!report) return report;
  if (!copy.validate()) return fail(StickyErrorKind::WouldCorrupt);
  object = std::move(copy);
  return report;
}

std::optional<Seam> mergeable_edge_endpoints(const Object& object, EdgeId edge) {
  const Edge& e = object.edges.at(edge);
  if (!e.twin) return std::nullopt;
  const HalfEdge& h = object.half_edges.at(e.first);
  const HalfEdge& t = object.half_edges.at(*e.twin);
  if (object.loops.at(h.loop).hole || object.loops.at(t.loop).hole) return std::nullopt;
  const FaceId a = object.loops.at(h.loop).face, b = object.loops.at(t.loop).face;
  if (a == b) return std::nullopt;
  const Face& fa = object.faces.at(a);
  const Face& fb = object.faces.at(b);
  if (fa.material != fb.material || fa.uv_frame != fb.uv_frame || fa.surface != fb.surface) return std::nullopt;
  if (!same_or_opposite(fa.plane.normal, fb.plane.normal) || !b_in_a_plane(object, a, b)) return std::nullopt;
  return Seam{object.vertices.at(h.origin).pos, object.vertices.at(t.origin).pos};
}

std::vector<Seam> coplanar_edge_segments(const Object& object) {
  std::vector<Seam> out;
  for (EdgeId e : object.edges.keys()) {
    if (auto s = mergeable_edge_endpoints(object, e)) out.push_back(*s);
  }
  return out;
}

void merge_coplanar_faces(Object& object, std::span<const Seam> seams) {
  bool merged = true;
  while (merged) {
    merged = false;
    for (EdgeId e : object.edges.key_list()) {
      if (!object.edges.contains(e) || !mergeable_edge_endpoints(object, e)) continue;
      // Every segment the two faces share; one on a protected seam keeps the pair apart.
      const Edge& edge = object.edges.at(e);
      const LoopId la = object.half_edges.at(edge.first).loop;
      const LoopId lb = object.half_edges.at(*edge.twin).loop;
      bool protected_seam = false;
      for (HalfEdgeId y : object.loop_half_edges(la)) {
        const HalfEdge& hy = object.half_edges.at(y);
        if (!hy.twin || object.half_edges.at(*hy.twin).loop != lb) continue;
        const Point3 p = object.vertices.at(hy.origin).pos;
        const Point3 q = object.vertices.at(object.half_edges.at(hy.next).origin).pos;
        const Point3 mid = p + (q - p) * 0.5;
        if (std::any_of(seams.begin(), seams.end(),
                        [&](const Seam& s) { return point_on_segment(mid, s.first, s.second); })) {
          protected_seam = true;
          break;
        }
      }
      if (protected_seam) continue;
      if (merge_faces(object, e)) merged = true;
    }
  }
}

}  // namespace zuv::kernel::ops
