// Half-edge solid: records, the Object that stores them, and its topology error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/base/boxed_optional.hpp"
#include "kernel/base/boxed_rare.hpp"
#include "kernel/base/ids.hpp"
#include "kernel/geom/aabb.hpp"
#include "kernel/geom/local_frame.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/base/slotmap.hpp"
#include "kernel/geom/transform.hpp"

namespace zuv::kernel {

/// Stored closedness of a solid. Watertight (0): at least one half-edge and every half-edge
/// has a twin; otherwise Open (1). Values are the file's byte.
enum class WatertightState : std::uint8_t { Watertight = 0, Open = 1 };
/// "Watertight" or "Open".
std::string_view debug_text(WatertightState s);

/// Texture positioning frame of a face: u = u_gradient·p + u_offset, v = v_gradient·p + v_offset.
/// The kernel copies it as a whole value and never interprets it.
struct UvFrame {
  Vec3 u_gradient;
  Vec3 v_gradient;
  double u_offset = 0.0;
  double v_offset = 0.0;

  friend constexpr bool operator==(const UvFrame&, const UvFrame&) = default;
};

/// Cylinder claim of a planar face: the face is a facet of this cylinder.
struct SurfaceRef {
  Point3 origin;  ///< a point on the axis
  Vec3 axis;      ///< unit
  double radius = 0.0;

  /// Exact equality of all seven numbers.
  friend constexpr bool operator==(const SurfaceRef&, const SurfaceRef&) = default;

  /// Same cylinder within tolerance: parallel axes (either direction), equal radii and
  /// `other.origin` on this axis line. Any NaN makes it false.
  bool same_surface(const SurfaceRef& other) const;
  /// Every field finite.
  bool is_finite() const;
};

// Links between the records of one solid: a slot index alone (see `Link`), a record naming
// another record of the same solid, which is always live.
using VertexLink = Link<VertexId>;
using HalfEdgeLink = Link<HalfEdgeId>;
using EdgeLink = Link<EdgeId>;
using LoopLink = Link<LoopId>;
using FaceLink = Link<FaceId>;

struct Vertex {
  Point3 pos;
  OptionalLink<HalfEdgeId> outgoing;  ///< absent until a loop uses the vertex
  friend bool operator==(const Vertex&, const Vertex&) = default;
};

/// A directed edge use; its loop's face lies on its left.
struct HalfEdge {
  VertexLink origin;
  HalfEdgeLink next;
  HalfEdgeLink prev;
  EdgeLink edge;
  LoopLink loop;
  OptionalLink<HalfEdgeId> twin;  ///< absent on an open boundary
  friend bool operator==(const HalfEdge&, const HalfEdge&) = default;
};

struct Edge {
  BoxedOptional<CurveGeom> curve;  ///< circle this straight edge is a chord of (on the heap: rare)
  HalfEdgeLink first;
  OptionalLink<HalfEdgeId> twin;  ///< absent for a boundary edge
  bool soft = false;              ///< smooth edge inside one curved surface
  friend bool operator==(const Edge&, const Edge&) = default;
};

struct Loop {
  FaceLink face;
  HalfEdgeLink first;  ///< where the loop's point order starts
  bool hole = false;
  friend bool operator==(const Loop&, const Loop&) = default;
};

/// The claims a face seldom makes, kept together in one box (see `Face`).
struct FaceClaims {
  std::optional<UvFrame> uv_frame;
  std::optional<SurfaceRef> surface;
  std::vector<LoopLink> holes;  ///< inner loops, in insertion order

  bool empty() const { return !uv_frame && !surface && holes.empty(); }
  friend bool operator==(const FaceClaims&, const FaceClaims&) = default;
};

class Face {
 public:
  Face() noexcept = default;
  Face(const Plane& face_plane, OptionalKey<MaterialId> face_material, std::optional<UvFrame> uv,
       std::optional<SurfaceRef> claim, LoopLink outer)
      : plane(face_plane), material(face_material), outer_loop(outer) {
    set_uv_frame(std::move(uv));
    set_surface(std::move(claim));
  }

  Plane plane;  ///< outer loop runs counterclockwise about the normal, which points outwards
  OptionalKey<MaterialId> material;

  /// Texture frame, if the face has one.
  const std::optional<UvFrame>& uv_frame() const noexcept { return claims_.get().uv_frame; }
  /// Cylinder this face is a facet of, if it claims one.
  const std::optional<SurfaceRef>& surface() const noexcept { return claims_.get().surface; }
  /// Inner loops (holes), in insertion order; empty for most faces.
  std::span<const LoopLink> holes() const noexcept { return claims_.get().holes; }

  void set_uv_frame(std::optional<UvFrame> uv) {
    if (uv || claims_.boxed()) claims_.edit([&](FaceClaims& c) { c.uv_frame = std::move(uv); });
  }
  void set_surface(std::optional<SurfaceRef> s) {
    if (s || claims_.boxed()) claims_.edit([&](FaceClaims& c) { c.surface = std::move(s); });
  }
  void set_holes(std::vector<LoopLink> holes) {
    if (!holes.empty() || claims_.boxed()) claims_.edit([&](FaceClaims& c) { c.holes = std::move(holes); });
  }
  void add_hole(LoopLink l) {
    claims_.edit([&](FaceClaims& c) { c.holes.push_back(l); });
  }
  /// Removes every hole equal to `l`.
  void remove_hole(LoopLink l) {
    if (claims_.boxed()) claims_.edit([&](FaceClaims& c) { std::erase(c.holes, l); });
  }
  /// The holes, leaving the face with none.
  std::vector<LoopLink> take_holes() {
    std::vector<LoopLink> out;
    if (claims_.boxed()) claims_.edit([&](FaceClaims& c) { out = std::exchange(c.holes, {}); });
    return out;
  }

  friend bool operator==(const Face&, const Face&) = default;

 private:
  // Rare claims on the heap, in one box that stays null while the face makes none, so a plain
  // face stays small.
  BoxedRare<FaceClaims> claims_;

 public:
  LoopLink outer_loop;  ///< last, so the slot's version takes the padding after it
};

/// One connected component of faces.
struct Shell {
  std::vector<FaceLink> faces;  ///< in the order they joined
  friend bool operator==(const Shell&, const Shell&) = default;
};

// A slot of each store (the record and its version) as a solid holds them by the million; a
// record that leaves four bytes of tail padding keeps its slot's version there.
static_assert(sizeof(PackedSlot<Vertex>) == 32);
static_assert(sizeof(PackedSlot<HalfEdge>) == 28);
static_assert(sizeof(PackedSlot<Edge>) == 24);
static_assert(sizeof(PackedSlot<Loop>) == 16);
static_assert(sizeof(PackedSlot<Face>) == 56);
static_assert(std::is_trivially_copyable_v<PackedSlot<Vertex>> && std::is_trivially_copyable_v<PackedSlot<HalfEdge>> &&
              std::is_trivially_copyable_v<PackedSlot<Loop>>);

/// Error of the builders (input positions) and of `Object::validate` (keys).
class TopologyError {
 public:
  struct EmptyObject {
    friend bool operator==(const EmptyObject&, const EmptyObject&) = default;
  };
  struct InvalidVertexIndex {
    std::size_t face;
    std::size_t index;
    friend bool operator==(const InvalidVertexIndex&, const InvalidVertexIndex&) = default;
  };
  struct DegenerateFace {
    std::size_t face;
    friend bool operator==(const DegenerateFace&, const DegenerateFace&) = default;
  };
  struct NonPlanarFace {
    std::size_t face;
    friend bool operator==(const NonPlanarFace&, const NonPlanarFace&) = default;
  };
  struct NonManifoldEdge {
    std::size_t from;
    std::size_t to;
    friend bool operator==(const NonManifoldEdge&, const NonManifoldEdge&) = default;
  };
  struct UnreferencedVertex {
    std::size_t index;
    friend bool operator==(const UnreferencedVertex&, const UnreferencedVertex&) = default;
  };
  /// `context` is one of the fixed texts naming the reference ("half-edge origin", ...).
  struct DanglingHandle {
    std::string_view context;
    friend bool operator==(const DanglingHandle&, const DanglingHandle&) = default;
  };
  struct BrokenLink {
    HalfEdgeId half_edge;
    friend bool operator==(const BrokenLink&, const BrokenLink&) = default;
  };
  struct BrokenTwin {
    HalfEdgeId half_edge;
    friend bool operator==(const BrokenTwin&, const BrokenTwin&) = default;
  };
  struct LoopMembership {
    HalfEdgeId half_edge;
    friend bool operator==(const LoopMembership&, const LoopMembership&) = default;
  };
  struct EdgeHalfEdgeMismatch {
    EdgeId edge;
    friend bool operator==(const EdgeHalfEdgeMismatch&, const EdgeHalfEdgeMismatch&) = default;
  };
  struct LoopFaceMismatch {
    LoopId loop_id;
    friend bool operator==(const LoopFaceMismatch&, const LoopFaceMismatch&) = default;
  };
  struct VertexNotFinite {
    VertexId vertex;
    friend bool operator==(const VertexNotFinite&, const VertexNotFinite&) = default;
  };
  struct FaceGeometryNotPlanar {
    FaceId face;
    friend bool operator==(const FaceGeometryNotPlanar&, const FaceGeometryNotPlanar&) = default;
  };
  struct HoleOutsideFace {
    FaceId face;
    LoopId loop_id;
    friend bool operator==(const HoleOutsideFace&, const HoleOutsideFace&) = default;
  };
  struct FaceSurfaceMismatch {
    FaceId face;
    friend bool operator==(const FaceSurfaceMismatch&, const FaceSurfaceMismatch&) = default;
  };
  struct EdgeCurveMismatch {
    EdgeId edge;
    friend bool operator==(const EdgeCurveMismatch&, const EdgeCurveMismatch&) = default;
  };
  struct VertexOutgoingMismatch {
    VertexId vertex;
    friend bool operator==(const VertexOutgoingMismatch&, const VertexOutgoingMismatch&) = default;
  };
  struct OrphanVertex {
    VertexId vertex;
    friend bool operator==(const OrphanVertex&, const OrphanVertex&) = default;
  };
  struct FaceShellMembership {
    FaceId face;
    friend bool operator==(const FaceShellMembership&, const FaceShellMembership&) = default;
  };
  struct WatertightFlagMismatch {
    WatertightState expected;
    friend bool operator==(const WatertightFlagMismatch&, const WatertightFlagMismatch&) = default;
  };

  /// Alternatives in the variants' fixed order (index 0 = EmptyObject ... 20 = WatertightFlagMismatch).
  using Variant =
      std::variant<EmptyObject, InvalidVertexIndex, DegenerateFace, NonPlanarFace, NonManifoldEdge, UnreferencedVertex,
                   DanglingHandle, BrokenLink, BrokenTwin, LoopMembership, EdgeHalfEdgeMismatch, LoopFaceMismatch,
                   VertexNotFinite, FaceGeometryNotPlanar, HoleOutsideFace, FaceSurfaceMismatch, EdgeCurveMismatch,
                   VertexOutgoingMismatch, OrphanVertex, FaceShellMembership, WatertightFlagMismatch>;

  template <class Alt>
  requires std::is_constructible_v<Variant, Alt> TopologyError(Alt alt) : v_(std::move(alt)) {}

  const Variant& variant() const { return v_; }
  /// Position of the variant in the fixed order.
  std::size_t index() const { return v_.index(); }
  template <class Alt>
  bool is() const {
    return std::holds_alternative<Alt>(v_);
  }
  template <class Alt>
  const Alt* get_if() const {
    return std::get_if<Alt>(&v_);
  }

  /// Display text, e.g. "half-edge HalfEdgeId(4v1) has inconsistent next/prev links".
  std::string message() const;
  /// Debug text, e.g. "BrokenLink { half_edge: HalfEdgeId(4v1) }".
  std::string debug() const;

  friend bool operator==(const TopologyError&, const TopologyError&) = default;

 private:
  Variant v_;
};

/// Variant name, e.g. "DanglingHandle".
std::string_view error_name(const TopologyError& e);
inline std::string error_message(const TopologyError& e) { return e.message(); }
inline std::string error_debug(const TopologyError& e) { return e.debug(); }

/// Ring of vertex indices into a builder's point list.
using IndexRing = std::vector<std::size_t>;

/// One face for `Object::from_faces_with_holes`.
struct FaceInput {
  IndexRing outer;
  std::vector<IndexRing> holes;
  Plane plane;  ///< stored unchanged
  std::optional<MaterialId> material;
  std::optional<UvFrame> uv_frame;
  std::optional<SurfaceRef> surface;
};

/// One solid or open surface as a half-edge boundary representation. A plain value: copies
/// keep every key valid (slots, versions and free lists are copied).
struct Object {
  SlotMap<VertexId, Vertex> vertices;
  SlotMap<HalfEdgeId, HalfEdge> half_edges;
  SlotMap<EdgeId, Edge> edges;
  SlotMap<LoopId, Loop> loops;
  SlotMap<FaceId, Face> faces;
  SlotMap<ShellId, Shell> shells;
  OptionalKey<MaterialId> material;  ///< default material of the whole solid
  /// Planarity and claim-fit tolerance of this solid. The checks never measure finer than the
  /// rounding of the coordinates they read (`tol::at_magnitude`): a solid far from the origin is
  /// held to its coordinates' own precision.
  double tolerance = tol::POINT_MERGE;
  WatertightState watertight = WatertightState::Open;

  friend bool operator==(const Object&, const Object&) = default;

  /// No records, no material, tolerance 1e-9, Open.
  static Object empty() { return Object{}; }

  /// The full key of the live record a link names (its slot's current version).
  VertexId key(VertexLink l) const { return vertices.key(l); }
  HalfEdgeId key(HalfEdgeLink l) const { return half_edges.key(l); }
  EdgeId key(EdgeLink l) const { return edges.key(l); }
  LoopId key(LoopLink l) const { return loops.key(l); }
  FaceId key(FaceLink l) const { return faces.key(l); }
  std::optional<HalfEdgeId> key(OptionalLink<HalfEdgeId> l) const {
    return l ? std::optional<HalfEdgeId>(half_edges.key(*l)) : std::nullopt;
  }

  /// Moves the slots of all six stores into one allocation (a `SlotBlock`), each store's at their
  /// exact size: a solid that is kept as read (from a file) spends one allocation on them
  /// instead of six, and no room past its slots. The stores share it (the last one to move out
  /// frees it) and copies own their slots. Keys, versions and free slots stay as they are.
  void keep_slots_together();
  /// The same for several solids at once, in one allocation for all of them, each solid's slots
  /// after the previous one's: a file's many small solids spend no rounding of the allocator on
  /// each. The room stays as long as any store of any of them holds its slots there, so it never
  /// holds more than the slots moved into it; a copy or a store that grows moves out.
  static void keep_slots_together(std::span<Object* const> solids);
  /// Bytes the slots of the six stores take, as `keep_slots_together` places them.
  std::size_t slot_bytes() const;
  /// Moves the slots of the six stores to `at` in `block` (`slot_bytes()` bytes), each store's
  /// after the previous one's, as `keep_slots_together` places them; answers where they end.
  std::byte* move_slots_to(std::byte* at, const SlotBlock& block);

  // --- traversal (topo.cpp) ---------------------------------------------------------------

  /// Half-edges of a loop from `first` along `next` until back at `first`. A dead key on the
  /// way is a broken invariant; only call on validated solids.
  std::vector<HalfEdgeId> loop_half_edges(LoopId loop) const;
  std::vector<HalfEdgeId> loop_half_edges(LoopLink loop) const { return loop_half_edges(key(loop)); }
  /// Origin positions of `loop_half_edges`, in the same order (the loop's ring).
  std::vector<Point3> loop_positions(LoopId loop) const;
  std::vector<Point3> loop_positions(LoopLink loop) const { return loop_positions(key(loop)); }
  /// (origin of first, origin of first.next); absent for a dead edge key.
  std::optional<std::pair<Point3, Point3>> edge_endpoints(EdgeId edge) const;
  /// Watertight when there is a half-edge and every half-edge has a twin, else Open.
  WatertightState computed_watertight() const;
  /// The box of every vertex position (empty without vertices; NaN coordinates skipped).
  Aabb3 vertex_box() const;
  /// True when the edge's circle claim is absent or fits both end points within `tolerance`, or
  /// the rounding of their coordinates and the centre's where coarser (radius finite and > 1e-9,
  /// centre finite). The edge and its half-edges must be live.
  bool edge_curve_fits(EdgeId edge) const { return edge_curve_fits(edge, tolerance); }
  /// The same against `within` in place of the solid's own tolerance.
  bool edge_curve_fits(EdgeId edge, double within) const;
  /// One line per record ("V ...", "F ...", "L ...", "HE ..."), each ending in '\n'.
  std::string debug_dump() const;

  // --- validation (validate.cpp) -----------------------------------------------------------

  /// First violated invariant in the fixed check order, or nothing. Read-only; linear in size
  /// apart from hole containment.
  /// `reach`: for a solid carried near the origin from farther out (`LocalFrame`), whose
  /// coordinates keep the rounding of where they came from, the magnitude that rounding belongs
  /// to there (in the frame's units); the face checks then measure as for coordinates of at least
  /// that magnitude. 0 for a solid where it stands.
  [[nodiscard]] std::expected<void, TopologyError> validate(double reach = 0.0) const;
  /// The face checks of `validate` for one live face: its loops point back to it, its plane
  /// holds its rings, every hole has a point inside the outer ring, its cylinder claim fits.
  /// The face's loops must be closed cycles. `DanglingHandle` for a dead face key.
  [[nodiscard]] std::expected<void, TopologyError> validate_face(FaceId face, double reach = 0.0) const;
  /// The checks of `validate` whose outcome rests on what a file keeps of the solid, run as the
  /// loader runs them on reading it back: every face against the plane the loader fits to its
  /// outer ring (Newell's, from the ring's canonical start, as the file lists it), and faces and
  /// circle claims against the tolerance the file keeps (`saved_tolerance`). A solid that passes
  /// `validate` and this opens again from its saved geometry. The solid's loops must be closed
  /// cycles; the first failure is named as the loader's validation would name it.
  [[nodiscard]] std::expected<void, TopologyError> validate_reopened() const;
  /// Readies the solid for a file and checks it as `validate_reopened` does. A face's cylinder
  /// claim that would fail the test against the plane a file fits to the face's outer ring is
  /// dropped first: on a face narrow for the rounding of its coordinates (the sliver a cut leaves
  /// of a facet, a facet a millimetre wide kilometres out) that plane tilts off the claim's axis
  /// by the rounding over the width, past the axis test, though the face still lies on its facet;
  /// the face keeps its geometry and plane. The first failure of the other checks is answered as
  /// `validate_reopened` names it; claims dropped before it stay dropped. Loops must be closed
  /// cycles.
  [[nodiscard]] std::expected<void, TopologyError> ready_for_file();
  /// The same for `faces` alone and the edges around them: for a solid whose other faces and
  /// edges are known to open again as they stand.
  [[nodiscard]] std::expected<void, TopologyError> ready_for_file(std::span<const FaceId> faces);

  // --- builders (build.cpp) ---------------------------------------------------------------

  /// Checked builder for indexed polygons. Per-face lists may be shorter than `faces`
  /// (missing entries mean none). Every point becomes its own vertex.
  [[nodiscard]] static std::expected<Object, TopologyError> from_polygons_impl(
      std::span<const Point3> points, std::span<const IndexRing> faces,
      std::span<const std::optional<MaterialId>> materials, std::span<const std::optional<UvFrame>> uv_frames,
      std::span<const std::optional<SurfaceRef>> surfaces, std::span<const std::vector<IndexRing>> holes,
      double tolerance);
  /// Unchecked builder for trusted faces; tolerance 1e-9. An index outside `points` is a
  /// broken invariant of the caller.
  static Object from_faces_with_holes(std::span<const Point3> points, std::span<const FaceInput> faces);

  // --- transforming (solid_transform.cpp) -------------------------------------------------

  /// Moves the whole solid in place. `Singular` or `Reflection` before any change. Claims
  /// survive only similarities (scaled radii); otherwise they are dropped.
  [[nodiscard]] std::expected<void, TransformError> apply_transform(const Transform& t);
  /// Removes every edge circle claim that no longer fits its edge (the validator's criterion).
  void drop_stale_edge_curves();
  /// Carries the solid into `frame`: positions, face planes and the circle and cylinder claims.
  /// Uv frames and the tolerance stay as they are (callers set the tolerance each side needs).
  void to_local(const LocalFrame& frame);
  /// The way back out of `frame`.
  void to_world(const LocalFrame& frame);
};

/// The tolerance a file keeps for a solid of tolerance `t` (the geometry buffer's imported flag):
/// 1e-9, or 0.001 for any coarser one.
constexpr double saved_tolerance(double t) { return t > tol::POINT_MERGE ? tol::IMPORTED : tol::POINT_MERGE; }

/// One shell holding every face of `obj`, in slot order.
inline Shell shell_of_every_face(const Object& obj) {
  Shell s;
  s.faces.reserve(obj.faces.size());
  for (const FaceId f : obj.faces.keys()) s.faces.push_back(f);
  return s;
}

/// A new half-edge of `loop` starting at `origin`, not yet linked to its neighbours, twin or edge.
inline HalfEdgeId new_half_edge(Object& obj, VertexLink origin, LoopLink loop) {
  return obj.half_edges.insert(HalfEdge{origin, HalfEdgeLink{}, HalfEdgeLink{}, EdgeLink{}, loop, std::nullopt});
}

// --- walks and edits of loops (loop_edit.cpp) ----------------------------------------------
// The reads and writes the operations share when they rewire a solid. A write changes only the
// fields it names; the caller restores the invariants as a whole (and validates).

/// The loops of a live face: outer first, then holes in stored order.
std::vector<LoopId> face_loops(const Object& object, FaceId face);
/// The face on the far side of a half-edge that must have a twin.
FaceId twin_face(const Object& object, HalfEdgeId h);
/// The first shell listing `face` (in slot order); a face in no shell is a broken invariant.
ShellId shell_of(const Object& object, FaceId face);
/// `start`, then next, next, ... up to but not including `stop`, which the walk must reach.
std::vector<HalfEdgeId> collect_chain(const Object& object, HalfEdgeId start, HalfEdgeId stop);

/// Makes `to` follow `from` in one loop: from.next = to, to.prev = from.
void link_half_edges(Object& object, HalfEdgeLink from, HalfEdgeLink to);
/// The same two writes through `edit`, which hands out the record to write for a key (`from`'s
/// first), for edits that note each record before they first change it.
template <class Edit>
requires std::is_invocable_r_v<HalfEdge&, Edit&, HalfEdgeId>
void link_half_edges(Edit&& edit, HalfEdgeId from, HalfEdgeId to) {
  edit(from).next = to;
  edit(to).prev = from;
}
/// Links each half-edge of `chain` to the one after it (the ends keep their outer links): a
/// half-edge split into two, or a new one inserted between two others, is {prev, new..., next}.
void link_chain(Object& object, std::initializer_list<HalfEdgeLink> chain);
/// Links `cycle` in order into one closed ring, the last to the first (next and prev only).
void link_cycle(Object& object, std::span<const HalfEdgeId> cycle);
/// Twins `a` and `b` on edge `e`: each names the other as its twin and `e` as its edge.
void pair_twins(Object& object, HalfEdgeId a, HalfEdgeId b, EdgeId e);
/// A new plain edge (no circle, not soft) from `a` to its twin `b`, and the pair twinned on it.
EdgeId twin_half_edges(Object& object, HalfEdgeId a, HalfEdgeId b);

}  // namespace zuv::kernel
