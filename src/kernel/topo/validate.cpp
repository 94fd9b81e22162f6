// The invariant check of a half-edge solid, in its fixed order.
#include <cmath>
#include <vector>

#include "kernel/geom/geom2d.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

namespace {

using E = TopologyError;

std::unexpected<TopologyError> fail(TopologyError e) { return std::unexpected(std::move(e)); }
std::unexpected<TopologyError> dangling(std::string_view context) { return fail(E::DanglingHandle{context}); }

// Dense per-slot flags and counters. Only keys already known to be live are used as indices,
// so the slot index alone identifies the record.
template <class T>
struct SlotTable {
  std::vector<T> v;
  explicit SlotTable(std::size_t n) : v(n, T{}) {}
  template <class K>
  T& operator[](K k) {
    return v[k.index];
  }
};

// The ring of a loop already checked to be a closed cycle, into a reused buffer.
void ring_into(const Object& obj, LoopLink loop, std::vector<Point3>& out) {
  out.clear();
  const HalfEdgeLink first = obj.loops.at(loop).first;
  HalfEdgeLink h = first;
  do {
    const HalfEdge& he = obj.half_edges.at(h);
    out.push_back(obj.vertices.at(he.origin).pos);
    h = he.next;
  } while (h != first);
}

// The cylinder claim fits the face: finite, unit axis, positive radius, the face plane holds
// the axis direction and cuts the cylinder, and every loop point lies within radius +
// tolerance of the axis line. Every comparison is written so that NaN fails it.
bool surface_fits(const Object& obj, const Face& f, const SurfaceRef& s, std::vector<Point3>& buf) {
  if (!s.is_finite()) return false;
  const double t = obj.tolerance;
  if (!(std::fabs(s.axis.length() - 1.0) <= tol::POINT_MERGE)) return false;
  if (!(s.radius > tol::POINT_MERGE)) return false;
  const Vec3 n = f.plane.normal;
  if (!(std::fabs(n.dot(s.axis)) <= tol::POINT_MERGE)) return false;
  if (!(std::fabs(f.plane.signed_distance(s.origin)) <= s.radius + t)) return false;
  auto near_axis = [&](LoopLink l) {
    ring_into(obj, l, buf);
    for (const Point3& p : buf) {
      const Vec3 w = p - s.origin;
      const Vec3 off = w - s.axis * w.dot(s.axis);
      if (!(off.length() <= s.radius + t)) return false;
    }
    return true;
  };
  if (!near_axis(f.outer_loop)) return false;
  for (LoopLink l : f.holes()) {
    if (!near_axis(l)) return false;
  }
  return true;
}

struct FaceCheckBuffers {
  std::vector<Point3> outer_ring;
  std::vector<std::vector<Point3>> hole_rings;
};

// Loops point back to the face, its plane holds its rings, each hole has a point inside the
// outer ring, and its cylinder claim fits. Loops must already be closed cycles.
std::expected<void, TopologyError> check_face(const Object& obj, FaceId fk, const Face& f, FaceCheckBuffers& buf) {
  const Loop* outer = obj.loops.get(f.outer_loop);
  if (!outer) return dangling("face outer loop");
  if (outer->face != FaceLink(fk) || outer->hole) return fail(E::LoopFaceMismatch{obj.key(f.outer_loop)});
  for (LoopLink il : f.holes()) {
    const Loop* inner = obj.loops.get(il);
    if (!inner) return dangling("face inner loop");
    if (inner->face != FaceLink(fk) || !inner->hole) return fail(E::LoopFaceMismatch{obj.key(il)});
  }
  // A plane without a usable normal holds no points (and would break the hole test).
  const double nlen = f.plane.normal.length();
  if (!(nlen >= tol::DEGENERACY) || !std::isfinite(nlen)) return fail(E::FaceGeometryNotPlanar{fk});
  std::vector<Point3>& outer_ring = buf.outer_ring;
  std::vector<std::vector<Point3>>& hole_rings = buf.hole_rings;
  ring_into(obj, f.outer_loop, outer_ring);
  auto planar = [&](const std::vector<Point3>& ring) {
    for (const Point3& p : ring) {
      if (!(std::fabs(f.plane.signed_distance(p)) <= obj.tolerance)) return false;
    }
    return true;
  };
  if (!planar(outer_ring)) return fail(E::FaceGeometryNotPlanar{fk});
  if (hole_rings.size() < f.holes().size()) hole_rings.resize(f.holes().size());
  for (std::size_t i = 0; i < f.holes().size(); ++i) {
    ring_into(obj, f.holes()[i], hole_rings[i]);
    if (!planar(hole_rings[i])) return fail(E::FaceGeometryNotPlanar{fk});
  }
  for (std::size_t i = 0; i < f.holes().size(); ++i) {
    bool any_inside = false;
    for (const Point3& p : hole_rings[i]) {
      if (geom2d::point_inside_polygon(p, outer_ring, f.plane.normal)) {
        any_inside = true;
        break;
      }
    }
    if (!any_inside) return fail(E::HoleOutsideFace{fk, obj.key(f.holes()[i])});
  }
  if (f.surface() && !surface_fits(obj, f, *f.surface(), outer_ring)) return fail(E::FaceSurfaceMismatch{fk});
  return {};
}

}  // namespace

std::expected<void, TopologyError> Object::validate() const {
  // 1. Finite vertex positions.
  for (const auto& [vk, v] : vertices) {
    if (!v.pos.is_finite()) return fail(E::VertexNotFinite{vk});
  }

  // 2. Half-edge links.
  SlotTable<char> origin_used(vertices.slot_capacity());
  for (const auto& [hk, h] : half_edges) {
    if (!vertices.contains(h.origin)) return dangling("half-edge origin");
    origin_used[h.origin] = 1;
    const HalfEdge* next = half_edges.get(h.next);
    if (!next) return dangling("half-edge next");
    const HalfEdge* prev = half_edges.get(h.prev);
    if (!prev) return dangling("half-edge prev");
    const HalfEdgeLink self(hk);
    if (next->prev != self || prev->next != self) return fail(E::BrokenLink{hk});
    if (!loops.contains(h.loop)) return dangling("half-edge loop");
    const Edge* edge = edges.get(h.edge);
    if (!edge) return dangling("half-edge edge");
    if (HalfEdgeLink(edge->first) != self && !(edge->twin && HalfEdgeLink(*edge->twin) == self))
      return fail(E::EdgeHalfEdgeMismatch{edges.key(h.edge)});
    if (h.twin) {
      const HalfEdge* t = half_edges.get(*h.twin);
      if (!t) return dangling("half-edge twin");
      if (*h.twin == self || t->twin != self || t->edge != h.edge || t->origin != next->origin) {
        return fail(E::BrokenTwin{hk});
      }
    }
  }

  // 3. Every loop is one closed cycle of half-edges that point back to it.
  SlotTable<char> reached(half_edges.slot_capacity());
  std::size_t reached_count = 0;
  const std::size_t live_half_edges = half_edges.size();
  for (const auto& [lk, l] : loops) {
    if (!half_edges.contains(l.first)) return dangling("loop first half-edge");
    const HalfEdgeLink first(l.first);
    HalfEdgeLink h = first;
    std::size_t steps = 0;
    while (true) {
      const HalfEdge& he = half_edges.at(h);
      if (he.loop != LoopLink(lk) || reached[h]) return fail(E::LoopMembership{half_edges.key(h)});
      reached[h] = 1;
      ++reached_count;
      h = he.next;
      ++steps;
      if (h == first) break;
      if (steps >= live_half_edges) return fail(E::BrokenLink{half_edges.key(h)});
    }
  }

  // 4. Every half-edge is in a loop.
  if (reached_count < live_half_edges) {
    for (HalfEdgeId hk : half_edges.keys()) {
      if (!reached[hk]) return fail(E::LoopMembership{hk});
    }
  }

  // 5. Edges agree with their half-edges; circle claims fit.
  for (const auto& [ek, e] : edges) {
    const HalfEdge* first = half_edges.get(e.first);
    if (!first) return dangling("edge half-edge");
    if (first->edge != EdgeLink(ek)) return fail(E::EdgeHalfEdgeMismatch{ek});
    const bool both_absent = !e.twin && !first->twin && !e.soft;
    const bool both_same = e.twin && first->twin && HalfEdgeLink(*e.twin) == *first->twin;
    if (!both_absent && !both_same) return fail(E::EdgeHalfEdgeMismatch{ek});
    if (e.twin) {
      const HalfEdge* tw = half_edges.get(*e.twin);
      if (!tw) return dangling("edge twin half-edge");
      if (tw->edge != EdgeLink(ek) || tw->twin != HalfEdgeLink(e.first)) return fail(E::EdgeHalfEdgeMismatch{ek});
    }
    if (!edge_curve_fits(ek)) return fail(E::EdgeCurveMismatch{ek});
  }

  // 6. Faces: loops point back, planarity, holes inside, cylinder claims fit.
  SlotTable<char> listed(loops.slot_capacity());
  FaceCheckBuffers buf;
  for (const auto& [fk, f] : faces) {
    if (auto r = check_face(*this, fk, f, buf); !r) return r;
    listed[f.outer_loop] = 1;
    for (LoopLink il : f.holes()) listed[il] = 1;
  }

  // 7. Every loop is the outer loop or a hole of its face. Step 6 made every listing agree with
  // the listed loop's face, so a loop belongs to its face exactly when some face lists it.
  for (const auto& [lk, l] : loops) {
    if (!faces.contains(l.face)) return dangling("loop face");
    if (!listed[lk]) return fail(E::LoopFaceMismatch{lk});
  }

  // 8. Vertices: outgoing half-edge starts there; every vertex is used.
  for (const auto& [vk, v] : vertices) {
    const HalfEdge* out = half_edges.get(v.outgoing);
    if (!out) return dangling("vertex outgoing");
    if (out->origin != VertexLink(vk)) return fail(E::VertexOutgoingMismatch{vk});
    if (!origin_used[vk]) return fail(E::OrphanVertex{vk});
  }

  // 9. Every face is in exactly one shell.
  SlotTable<std::uint32_t> shell_count(faces.slot_capacity());
  for (const auto& [sk, s] : shells) {
    for (FaceLink fk : s.faces) {
      if (!faces.contains(fk)) return dangling("shell face");
      ++shell_count[fk];
    }
  }
  for (FaceId fk : faces.keys()) {
    if (shell_count[fk] != 1) return fail(E::FaceShellMembership{fk});
  }

  // 10. Stored watertight state.
  const WatertightState computed = computed_watertight();
  if (computed != watertight) return fail(E::WatertightFlagMismatch{computed});
  return {};
}

std::expected<void, TopologyError> Object::validate_face(FaceId face) const {
  const Face* f = faces.get(face);
  if (!f) return dangling("loop face");
  FaceCheckBuffers buf;
  return check_face(*this, face, *f, buf);
}

}  // namespace zuv::kernel
