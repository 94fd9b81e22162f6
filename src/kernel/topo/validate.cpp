// The invariant check of a half-edge solid, in its fixed order.
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "kernel/geom/geom2d.hpp"
#include "kernel/geom/point_order.hpp"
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

// The largest coordinate magnitude of a ring.
double ring_magnitude(const std::vector<Point3>& ring) {
  double m = 0.0;
  for (const Point3& p : ring) m = std::fmax(m, p.max_abs());
  return m;
}

// The face plane holds the axis direction: its normal is square to the axis within 1e-9, or, far
// from the origin (where the face's rounding is coarser than the point tolerance, and tilts its
// plane by up to that rounding over the face's run along the axis), the face lies within its
// rounding of the plane through it that holds the axis (its normal with the axis part taken out).
// A face across the axis has no such plane.
bool plane_holds_axis(const Vec3& n, const Vec3& axis, const std::vector<Point3>& outer,
                      std::span<const std::vector<Point3>> holes, double rounding) {
  const double across = n.dot(axis);
  if (std::fabs(across) <= tol::POINT_MERGE) return true;
  if (!(rounding > tol::POINT_MERGE)) return false;
  const auto square = (n - axis * across).normalized();
  if (!square) return false;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  auto spread = [&](const std::vector<Point3>& ring) {
    for (const Point3& p : ring) {
      const double h = square->dot(p.to_vec());
      lo = std::fmin(lo, h);
      hi = std::fmax(hi, h);
    }
  };
  spread(outer);
  for (const auto& ring : holes) spread(ring);
  return hi - lo <= 2.0 * rounding;
}

struct FaceCheckBuffers {
  std::vector<Point3> outer_ring;
  std::vector<std::vector<Point3>> hole_rings;
};

// The cylinder claim fits the face: finite, unit axis, positive radius, the face plane holds
// the axis direction and cuts the cylinder, and every loop point lies within radius +
// tolerance of the axis line. `magnitude` is the face's largest coordinate magnitude. Every
// comparison is written so that NaN fails it.
bool surface_fits(const Plane& plane, double tolerance, const SurfaceRef& s, const FaceCheckBuffers& rings,
                  std::size_t hole_count, double magnitude) {
  if (!s.is_finite()) return false;
  const double t = tol::at_magnitude(tolerance, std::fmax(magnitude, s.origin.max_abs()));
  if (!(std::fabs(s.axis.length() - 1.0) <= tol::POINT_MERGE)) return false;
  if (!(s.radius > tol::POINT_MERGE)) return false;
  const std::span<const std::vector<Point3>> holes(rings.hole_rings.data(), hole_count);
  if (!plane_holds_axis(plane.normal, s.axis, rings.outer_ring, holes, tol::ROUNDING_REL * magnitude)) return false;
  if (!(std::fabs(plane.signed_distance(s.origin)) <= s.radius + t)) return false;
  auto near_axis = [&](const std::vector<Point3>& ring) {
    for (const Point3& p : ring) {
      const Vec3 w = p - s.origin;
      const Vec3 off = w - s.axis * w.dot(s.axis);
      if (!(off.length() <= s.radius + t)) return false;
    }
    return true;
  };
  if (!near_axis(rings.outer_ring)) return false;
  for (const auto& ring : holes) {
    if (!near_axis(ring)) return false;
  }
  return true;
}

// The face's rings, read into `buf`; answers their largest coordinate magnitude.
double read_face_rings(const Object& obj, const Face& f, FaceCheckBuffers& buf) {
  ring_into(obj, f.outer_loop, buf.outer_ring);
  double magnitude = ring_magnitude(buf.outer_ring);
  const std::size_t hole_count = f.holes().size();
  if (buf.hole_rings.size() < hole_count) buf.hole_rings.resize(hole_count);
  for (std::size_t i = 0; i < hole_count; ++i) {
    ring_into(obj, f.holes()[i], buf.hole_rings[i]);
    magnitude = std::fmax(magnitude, ring_magnitude(buf.hole_rings[i]));
  }
  return magnitude;
}

// The geometry of a face whose rings are in `buf`: `plane` holds its rings, each hole has a
// point inside the outer ring, and its cylinder claim fits. Planarity and the claim are measured
// against `tolerance`, or against the rounding of the face's coordinates where that is coarser
// (`tol::at_magnitude`).
std::expected<void, TopologyError> check_face_geometry(const Object& obj, FaceId fk, const Face& f, const Plane& plane,
                                                       double tolerance, const FaceCheckBuffers& buf,
                                                       double magnitude) {
  // A plane without a usable normal holds no points (and would break the hole test).
  const double nlen = plane.normal.length();
  if (!(nlen >= tol::DEGENERACY) || !std::isfinite(nlen)) return fail(E::FaceGeometryNotPlanar{fk});
  const std::vector<Point3>& outer_ring = buf.outer_ring;
  const std::vector<std::vector<Point3>>& hole_rings = buf.hole_rings;
  const std::size_t hole_count = f.holes().size();
  const double face_tolerance = tol::at_magnitude(tolerance, magnitude);
  auto planar = [&](const std::vector<Point3>& ring) {
    for (const Point3& p : ring) {
      if (!(std::fabs(plane.signed_distance(p)) <= face_tolerance)) return false;
    }
    return true;
  };
  if (!planar(outer_ring)) return fail(E::FaceGeometryNotPlanar{fk});
  for (std::size_t i = 0; i < hole_count; ++i) {
    if (!planar(hole_rings[i])) return fail(E::FaceGeometryNotPlanar{fk});
  }
  for (std::size_t i = 0; i < hole_count; ++i) {
    bool any_inside = false;
    for (const Point3& p : hole_rings[i]) {
      if (geom2d::point_inside_polygon(p, outer_ring, plane.normal)) {
        any_inside = true;
        break;
      }
    }
    if (!any_inside) return fail(E::HoleOutsideFace{fk, obj.key(f.holes()[i])});
  }
  if (f.surface() && !surface_fits(plane, tolerance, *f.surface(), buf, hole_count, magnitude))
    return fail(E::FaceSurfaceMismatch{fk});
  return {};
}

// Loops point back to the face, and the face's geometry holds against its stored plane and the
// solid's tolerance. Loops must already be closed cycles.
std::expected<void, TopologyError> check_face(const Object& obj, FaceId fk, const Face& f, FaceCheckBuffers& buf,
                                              double reach) {
  const Loop* outer = obj.loops.get(f.outer_loop);
  if (!outer) return dangling("face outer loop");
  if (outer->face != FaceLink(fk) || outer->hole) return fail(E::LoopFaceMismatch{obj.key(f.outer_loop)});
  for (LoopLink il : f.holes()) {
    const Loop* inner = obj.loops.get(il);
    if (!inner) return dangling("face inner loop");
    if (inner->face != FaceLink(fk) || !inner->hole) return fail(E::LoopFaceMismatch{obj.key(il)});
  }
  const double magnitude = std::fmax(read_face_rings(obj, f, buf), reach);
  return check_face_geometry(obj, fk, f, f.plane, obj.tolerance, buf, magnitude);
}

}  // namespace

std::expected<void, TopologyError> Object::validate(double reach) const {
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
    if (auto r = check_face(*this, fk, f, buf, reach); !r) return r;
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

namespace {

// The plane the loader fits to an outer ring: the file lists the ring from its canonical start,
// and Newell's sums, taken in ring order, round by where they start. `listed` is scratch.
std::expected<Plane, MathError> reopened_plane(const std::vector<Point3>& ring, std::vector<Point3>& listed) {
  const auto start = static_cast<std::ptrdiff_t>(canonical_rotation(ring));
  listed.assign(ring.begin() + start, ring.end());
  listed.insert(listed.end(), ring.begin(), ring.begin() + start);
  return Plane::from_polygon(listed);
}

}  // namespace

std::expected<void, TopologyError> Object::validate_reopened() const {
  // The loader checks edges before faces; the first failure is named as it would name it.
  const double kept = saved_tolerance(tolerance);
  for (const EdgeId ek : edges.keys()) {
    if (!edge_curve_fits(ek, kept)) return fail(E::EdgeCurveMismatch{ek});
  }
  FaceCheckBuffers buf;
  std::vector<Point3> listed;
  for (const auto& [fk, f] : faces) {
    const double magnitude = read_face_rings(*this, f, buf);
    const auto plane = reopened_plane(buf.outer_ring, listed);
    if (!plane) return fail(E::FaceGeometryNotPlanar{fk});
    if (auto r = check_face_geometry(*this, fk, f, *plane, kept, buf, magnitude); !r) return r;
  }
  return {};
}

namespace {

// One face readied for a file and checked as `validate_reopened` checks it; `kept` is the
// tolerance the file keeps.
std::expected<void, TopologyError> ready_face(Object& obj, FaceId fk, double kept, FaceCheckBuffers& buf,
                                              std::vector<Point3>& listed) {
  const Face& f = obj.faces.at(fk);
  const double magnitude = read_face_rings(obj, f, buf);
  const auto plane = reopened_plane(buf.outer_ring, listed);
  if (!plane) return fail(E::FaceGeometryNotPlanar{fk});
  if (f.surface() && !surface_fits(*plane, kept, *f.surface(), buf, f.holes().size(), magnitude))
    obj.faces.at_mut(fk).set_surface(std::nullopt);
  return check_face_geometry(obj, fk, obj.faces.at(fk), *plane, kept, buf, magnitude);
}

}  // namespace

std::expected<void, TopologyError> Object::ready_for_file() {
  const double kept = saved_tolerance(tolerance);
  // The loader checks edges before faces; the first failure is named as it would name it.
  for (const EdgeId ek : edges.keys()) {
    if (!edge_curve_fits(ek, kept)) return fail(E::EdgeCurveMismatch{ek});
  }
  FaceCheckBuffers buf;
  std::vector<Point3> listed;
  for (const FaceId fk : faces.key_list())
    if (auto r = ready_face(*this, fk, kept, buf, listed); !r) return r;
  return {};
}

std::expected<void, TopologyError> Object::ready_for_file(std::span<const FaceId> only) {
  const double kept = saved_tolerance(tolerance);
  // The loader checks edges before faces; the first failure is named as it would name it.
  auto edges_fit = [&](LoopLink loop) {
    const HalfEdgeLink first = loops.at(loop).first;
    HalfEdgeLink h = first;
    do {
      const HalfEdge& he = half_edges.at(h);
      if (!edge_curve_fits(key(he.edge), kept)) return std::optional<EdgeId>(key(he.edge));
      h = he.next;
    } while (h != first);
    return std::optional<EdgeId>();
  };
  for (const FaceId fk : only) {
    const Face& f = faces.at(fk);
    if (const auto bad = edges_fit(f.outer_loop)) return fail(E::EdgeCurveMismatch{*bad});
    for (const LoopLink hole : f.holes())
      if (const auto bad = edges_fit(hole)) return fail(E::EdgeCurveMismatch{*bad});
  }
  FaceCheckBuffers buf;
  std::vector<Point3> listed;
  for (const FaceId fk : only)
    if (auto r = ready_face(*this, fk, kept, buf, listed); !r) return r;
  return {};
}

std::expected<void, TopologyError> Object::validate_face(FaceId face, double reach) const {
  const Face* f = faces.get(face);
  if (!f) return dangling("loop face");
  FaceCheckBuffers buf;
  return check_face(*this, face, *f, buf, reach);
}

}  // namespace zuv::kernel
