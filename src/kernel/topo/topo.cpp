// Half-edge records: traversals, claim checks, topology error texts and the debug dump.
#include "kernel/topo/topo.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace zuv::kernel {

// Supplies the half-edge solid with its queries, texts and slot packing. Error texts are chosen by
// the variant alternative held: the name through its index, the message and debug forms through a
// visit. Loop walks start at a loop's first half-edge and follow `next` until they return to it,
// so they need closed links and live keys. Packing sums the bytes of six stores, then moves them
// in turn into one block with a cursor passed from store to store.
std::string_view debug_text(WatertightState s) { return s == WatertightState::Watertight ? "Watertight" : "Open"; }

bool SurfaceRef::is_finite() const { return origin.is_finite() && axis.is_finite() && std::isfinite(radius); }

// Claims match when their axes are parallel or opposite, their radii agree and the other origin
// lies on this axis line. Where the origins sit along the axis does not matter. The test relies on
// unit-length axes, both for the dot product against `PARALLEL` and for the projection below.
bool SurfaceRef::same_surface(const SurfaceRef& o) const {
  // Written so that any NaN fails every comparison and so the whole test.
  if (!(std::fabs(axis.dot(o.axis)) >= tol::PARALLEL)) return false;
  if (!(std::fabs(radius - o.radius) <= tol::POINT_MERGE)) return false;
  const Vec3 w = o.origin - origin;
  // Removes the part of the offset along the axis. With axis (0, 0, 1), an offset of (3, 0, 5)
  // leaves (3, 0, 0), a distance of 3, while (0, 0, 5) leaves zero and matches.
  const Vec3 off = w - axis * w.dot(axis);
  return off.length() <= tol::POINT_MERGE;
}

// --- TopologyError ---------------------------------------------------------------------------

namespace {

// Looked up by variant index, so the names must stand in the same order as the alternatives of
// `TopologyError::Variant`.
constexpr std::string_view kTopologyNames[] = {
    "EmptyObject",
    "InvalidVertexIndex",
    "DegenerateFace",
    "NonPlanarFace",
    "NonManifoldEdge",
    "UnreferencedVertex",
    "DanglingHandle",
    "BrokenLink",
    "BrokenTwin",
    "LoopMembership",
    "EdgeHalfEdgeMismatch",
    "LoopFaceMismatch",
    "VertexNotFinite",
    "FaceGeometryNotPlanar",
    "HoleOutsideFace",
    "FaceSurfaceMismatch",
    "EdgeCurveMismatch",
    "VertexOutgoingMismatch",
    "OrphanVertex",
    "FaceShellMembership",
    "WatertightFlagMismatch",
};
// Compares the counts only; the order has to be kept by hand when an alternative is added or
// moved.
static_assert(std::size(kTopologyNames) == std::variant_size_v<TopologyError::Variant>);

std::string num(std::size_t v) { return std::to_string(v); }

// Merges the call operators of several lambdas into one overload set, so `std::visit` picks the
// handler by alternative type. An alternative without a handler fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets the template arguments be deduced from the lambdas, whose types cannot be written out.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// The view points into static storage, so it stays valid after the error is gone.
std::string_view error_name(const TopologyError& e) { return kTopologyNames[e.index()]; }

std::string TopologyError::message() const {
  using E = TopologyError;
  // `std::visit` needs one result type from all handlers, which is why the plain literal is
  // wrapped in `std::string`.
  return std::visit(
      Overload{
          [](const E::EmptyObject&) { return std::string("input describes no geometry"); },
          [](const E::InvalidVertexIndex& e) {
            return "face " + num(e.face) + " refers to out-of-range vertex index " + num(e.index);
          },
          [](const E::DegenerateFace& e) { return "face " + num(e.face) + " is degenerate"; },
          [](const E::NonPlanarFace& e) { return "face " + num(e.face) + " is not planar"; },
          [](const E::NonManifoldEdge& e) {
            return "directed edge " + num(e.from) + " -> " + num(e.to) +
                   " is traversed by more than one face (non-manifold or inconsistent winding)";
          },
          [](const E::UnreferencedVertex& e) { return "vertex " + num(e.index) + " is not used by any face"; },
          [](const E::DanglingHandle& e) { return "dangling handle: " + std::string(e.context); },
          [](const E::BrokenLink& e) {
            return "half-edge " + e.half_edge.debug() + " has inconsistent next/prev links";
          },
          [](const E::BrokenTwin& e) { return "half-edge " + e.half_edge.debug() + " has inconsistent twin links"; },
          [](const E::LoopMembership& e) { return "half-edge " + e.half_edge.debug() + " is not in exactly one loop"; },
          [](const E::EdgeHalfEdgeMismatch& e) { return "edge " + e.edge.debug() + " disagrees with its half-edges"; },
          [](const E::LoopFaceMismatch& e) { return "loop " + e.loop_id.debug() + " disagrees with its face"; },
          [](const E::VertexNotFinite& e) {
            return "vertex " + e.vertex.debug() + " has a non-finite (NaN/infinite) coordinate";
          },
          [](const E::FaceGeometryNotPlanar& e) {
            return "face " + e.face.debug() + " has vertices off its stored plane";
          },
          [](const E::HoleOutsideFace& e) {
            return "face " + e.face.debug() + " owns hole loop " + e.loop_id.debug() +
                   " that lies outside its outer boundary";
          },
          [](const E::FaceSurfaceMismatch& e) {
            return "face " + e.face.debug() + " analytic surface disagrees with its geometry";
          },
          [](const E::EdgeCurveMismatch& e) {
            return "edge " + e.edge.debug() + " analytic circle disagrees with its geometry";
          },
          [](const E::VertexOutgoingMismatch& e) {
            return "vertex " + e.vertex.debug() + " outgoing half-edge does not start there";
          },
          [](const E::OrphanVertex& e) { return "vertex " + e.vertex.debug() + " is not the origin of any half-edge"; },
          [](const E::FaceShellMembership& e) { return "face " + e.face.debug() + " is not in exactly one shell"; },
          [](const E::WatertightFlagMismatch& e) {
            return "watertight flag is wrong, expected " + std::string(debug_text(e.expected));
          },
      },
      v_);
}

std::string TopologyError::debug() const {
  using E = TopologyError;
  const std::string n(error_name(*this));
  // Formats the alternatives that show a single field: `DegenerateFace` for face 3 becomes
  // "DegenerateFace { face: 3 }". Those with two fields build their text in their own handlers.
  auto one = [&](std::string_view field, const std::string& value) {
    return n + " { " + std::string(field) + ": " + value + " }";
  };
  return std::visit(
      Overload{
          [&](const E::EmptyObject&) { return n; },
          [&](const E::InvalidVertexIndex& e) {
            return n + " { face: " + num(e.face) + ", index: " + num(e.index) + " }";
          },
          [&](const E::DegenerateFace& e) { return one("face", num(e.face)); },
          [&](const E::NonPlanarFace& e) { return one("face", num(e.face)); },
          [&](const E::NonManifoldEdge& e) { return n + " { from: " + num(e.from) + ", to: " + num(e.to) + " }"; },
          [&](const E::UnreferencedVertex& e) { return one("index", num(e.index)); },
          [&](const E::DanglingHandle& e) { return one("context", fmt::format("\"{}\"", e.context)); },
          [&](const E::BrokenLink& e) { return one("half_edge", e.half_edge.debug()); },
          [&](const E::BrokenTwin& e) { return one("half_edge", e.half_edge.debug()); },
          [&](const E::LoopMembership& e) { return one("half_edge", e.half_edge.debug()); },
          [&](const E::EdgeHalfEdgeMismatch& e) { return one("edge", e.edge.debug()); },
          [&](const E::LoopFaceMismatch& e) { return one("loop_id", e.loop_id.debug()); },
          [&](const E::VertexNotFinite& e) { return one("vertex", e.vertex.debug()); },
          [&](const E::FaceGeometryNotPlanar& e) { return one("face", e.face.debug()); },
          [&](const E::HoleOutsideFace& e) {
            return n + " { face: " + e.face.debug() + ", loop_id: " + e.loop_id.debug() + " }";
          },
          [&](const E::FaceSurfaceMismatch& e) { return one("face", e.face.debug()); },
          [&](const E::EdgeCurveMismatch& e) { return one("edge", e.edge.debug()); },
          [&](const E::VertexOutgoingMismatch& e) { return one("vertex", e.vertex.debug()); },
          [&](const E::OrphanVertex& e) { return one("vertex", e.vertex.debug()); },
          [&](const E::FaceShellMembership& e) { return one("face", e.face.debug()); },
          [&](const E::WatertightFlagMismatch& e) { return one("expected", std::string(debug_text(e.expected))); },
      },
      v_);
}

// --- Object traversal --------------------------------------------------------------------------

std::size_t Object::slot_bytes() const {
  // Must cover the same stores as `move_slots_to`, since the shared block is sized from this sum.
  return vertices.slot_bytes() + half_edges.slot_bytes() + edges.slot_bytes() + loops.slot_bytes() +
         faces.slot_bytes() + shells.slot_bytes();
}

void Object::keep_slots_together() {
  Object* self = this;
  keep_slots_together(std::span<Object* const>(&self, 1));
}

// Packs the slots of all given solids into one block when they fit, solid after solid in span
// order.
void Object::keep_slots_together(std::span<Object* const> solids) {
  std::size_t total = 0;
  for (const Object* o : solids) total += o->slot_bytes();
  // With nothing to move, or too much for one block, the shared block is given up and each solid
  // is tried alone.
  if (total == 0 || total > SlotBlock::kMaxBytes) {
    // The size test ends the recursion: a single solid that is too large keeps its slots where
    // they are.
    if (solids.size() > 1)
      for (Object* o : solids) o->keep_slots_together();
    return;
  }
  const SlotBlock block(total);
  std::byte* at = block.data();
  // Each solid starts at the byte where the one before it ended.
  for (Object* o : solids) at = o->move_slots_to(at, block);
}

// Moves the six stores one behind the other from `at` and returns the first byte after them.
std::byte* Object::move_slots_to(std::byte* at, const SlotBlock& block) {
  auto move = [&](auto& store) {
    // The size is taken before the move, so the cursor advances by the amount counted for the
    // block. If vertices take 640 bytes and half-edges 960, half-edges start at offset 640 and
    // edges at 1600.
    const std::size_t bytes = store.slot_bytes();
    store.move_slots_to(at, block);
    at += bytes;
  };
  move(vertices);
  move(half_edges);
  move(edges);
  move(loops);
  move(faces);
  move(shells);
  return at;
}

// The body runs before the test because the walk starts on the very half-edge that ends it; a
// half-edge linked to itself gives one entry. The loop key must be live and its `next` links must
// lead back to `first`.
std::vector<HalfEdgeId> Object::loop_half_edges(LoopId loop) const {
  const Loop& l = loops.at(loop);
  std::vector<HalfEdgeId> out;
  HalfEdgeLink h = l.first;
  do {
    out.push_back(half_edges.key(h));
    h = half_edges.at(h).next;
  } while (h != HalfEdgeLink(l.first));
  return out;
}

// Walks in the same order as `loop_half_edges`: point k is the origin of half-edge k, and the last
// edge runs back to point 0.
std::vector<Point3> Object::loop_positions(LoopId loop) const {
  const Loop& l = loops.at(loop);
  std::vector<Point3> out;
  HalfEdgeLink h = l.first;
  do {
    const HalfEdge& he = half_edges.at(h);
    out.push_back(vertices.at(he.origin).pos);
    h = he.next;
  } while (h != HalfEdgeLink(l.first));
  return out;
}

// Looks up every step with `get` and gives none when a record is gone, so it can be asked about a
// dead edge key, where `edge_curve_fits` requires live ones.
std::optional<std::pair<Point3, Point3>> Object::edge_endpoints(EdgeId edge) const {
  const Edge* e = edges.get(edge);
  if (!e) return std::nullopt;
  const HalfEdge* first = half_edges.get(e->first);
  if (!first) return std::nullopt;
  // A half-edge stores only its origin, so the far end is read as the origin of its successor.
  const HalfEdge* next = half_edges.get(first->next);
  if (!next) return std::nullopt;
  const Vertex* a = vertices.get(first->origin);
  const Vertex* b = vertices.get(next->origin);
  if (!a || !b) return std::nullopt;
  return std::pair{a->pos, b->pos};
}

// Takes in every stored vertex, whether or not a face uses it.
Aabb3 Object::vertex_box() const {
  Aabb3 box;
  for (const auto& [vk, v] : vertices) box.add(v.pos);
  return box;
}

WatertightState Object::computed_watertight() const {
  // Without this test an empty solid would pass the loop below and count as watertight.
  if (half_edges.empty()) return WatertightState::Open;
  // Asks only whether a twin is set, not whether that twin points back.
  for (const auto& [k, he] : half_edges) {
    if (!he.twin) return WatertightState::Open;
  }
  return WatertightState::Watertight;
}

namespace {
// A circle claim fits a chord when its numbers are finite, its radius exceeds 1e-9 and both
// end points lie on the claimed sphere within `tolerance`. Every comparison is written so
// that NaN fails it.
bool curve_fits_points(const CurveGeom& c, const Point3& a, const Point3& b, double tolerance) {
  if (!c.center.is_finite() || !std::isfinite(c.radius)) return false;
  if (!(c.radius > tol::POINT_MERGE)) return false;
  // Never finer than the rounding of the end points and the centre.
  const double t = tol::at_magnitude(tolerance, std::fmax(c.center.max_abs(), std::fmax(a.max_abs(), b.max_abs())));
  // Only the two ends are measured. With centre (0, 0, 0) and radius 5, the point (3, 4, 0) lies
  // at distance 5 and fits exactly, while (3, 3, 0) misses by about 0.76.
  for (const Point3& p : {a, b}) {
    if (!(std::fabs(distance(p, c.center) - c.radius) <= t)) return false;
  }
  return true;
}
}  // namespace

bool Object::edge_curve_fits(EdgeId edge, double within) const {
  const Edge& e = edges.at(edge);
  // An edge without a claim has nothing to contradict, so it fits.
  if (!e.curve) return true;
  const HalfEdge& first = half_edges.at(e.first);
  const Point3 a = vertices.at(first.origin).pos;
  const Point3 b = vertices.at(half_edges.at(first.next).origin).pos;
  return curve_fits_points(*e.curve, a, b, within);
}

namespace {
// The full key a link names, as dumps print it; a link to a vacant slot (a broken solid) prints
// its slot index with an unknown version.
template <class Store, class K>
std::string link_text(const Store& store, Link<K> l) {
  // Null is tested before the store is asked, so a null link prints as the null key and not as a
  // vacant slot.
  if (l.is_null()) return K::null().debug();
  if (store.contains(l)) return store.key(l).debug();
  // A link to vacant slot 7 prints the key's type name followed by "(7v?)".
  return std::string(K::type_name()) + "(" + std::to_string(l.index) + "v?)";
}
template <class Store, class K>
std::string link_text(const Store& store, OptionalLink<K> l) {
  return l ? "Some(" + link_text(store, *l) + ")" : std::string("None");
}
}  // namespace

// Writes one line per vertex, face, loop and half-edge, in that order and in store order within
// each. Edges and shells get no lines of their own; edge keys show up in the half-edge lines.
// Links go through `link_text`, so a solid with vacant targets can still be dumped.
std::string Object::debug_dump() const {
  std::string out;
  for (const auto& [k, v] : vertices) out += "V " + k.debug() + " pos=" + v.pos.debug() + "\n";
  for (const auto& [k, f] : faces) {
    out +=
        "F " + k.debug() + " outer_loop=" + link_text(loops, f.outer_loop) + " normal=" + f.plane.normal.debug() + "\n";
  }
  for (const auto& [k, l] : loops)
    out += "L " + k.debug() + " face=" + link_text(faces, l.face) + " first=" + link_text(half_edges, l.first) + "\n";
  for (const auto& [k, h] : half_edges) {
    out += "HE " + k.debug() + " origin=" + link_text(vertices, h.origin) + " twin=" + link_text(half_edges, h.twin) +
           " next=" + link_text(half_edges, h.next) + " prev=" + link_text(half_edges, h.prev) +
           " edge=" + link_text(edges, h.edge) + " loop=" + link_text(loops, h.loop) + "\n";
  }
  return out;
}

}  // namespace zuv::kernel
