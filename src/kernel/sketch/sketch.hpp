// Planar sketches: vertices, edges, regions, curve chains and islands on one plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/base/boxed_vector.hpp"
#include "kernel/base/error.hpp"
#include "kernel/base/inline_list.hpp"
#include "kernel/base/ids.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/geom/profile.hpp"
#include "kernel/base/cow_slotmap.hpp"
#include "kernel/base/cow_sorted.hpp"
#include "kernel/base/slotmap.hpp"
#include "kernel/geom/transform.hpp"

namespace zuv::kernel {

using SketchVertexId = Key<"SketchVertexId">;
using SketchEdgeId = Key<"SketchEdgeId">;
using SketchRegionId = Key<"SketchRegionId">;
using SketchCurveId = Key<"SketchCurveId">;
using SketchIslandId = Key<"SketchIslandId">;

/// Fewest and most facets a drawn circle may have (both inclusive).
inline constexpr std::uint64_t MIN_CIRCLE_SEGMENTS = 24;
inline constexpr std::uint64_t MAX_CIRCLE_SEGMENTS = 1024;

/// The variants of `SketchError`, in their fixed order.
enum class SketchErrorKind : std::uint8_t {
  PointOffPlane,
  DegenerateSegment,
  UnknownEdge,
  UnknownVertex,
  UnknownRegion,
  WouldRetopologize,
  UnknownIsland,
  MalformedRegion,
  DegenerateCurve,
  UnknownCurve,
  CurveNotAnalytic,
  CurveNotRefacetable,
  SegmentsBelowFloor,
  SegmentsAboveCap,
  RestoreConflicts,
  OffsetTooSmall,
  OffsetCollapsed,
};
inline constexpr std::size_t kSketchErrorKindCount = 17;

/// The error of every fallible sketch operation. Only `PointOffPlane` carries data: which
/// input point (0 for the first, 1 for the second) lies off the plane.
struct SketchError {
  SketchErrorKind kind;
  std::size_t which = 0;

  SketchError(SketchErrorKind k) : kind(k) {}  // NOLINT: implicit, `return SketchErrorKind::UnknownEdge;`
  [[nodiscard]] static SketchError point_off_plane(std::size_t which) {
    SketchError e(SketchErrorKind::PointOffPlane);
    e.which = which;
    return e;
  }

  /// The display text: the fixed message with its placeholder filled.
  [[nodiscard]] std::string message() const;
  /// The debug text: the variant name, "PointOffPlane { which: 0 }" for the data variant.
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const SketchError&, const SketchError&) = default;
};

/// Name of a variant, e.g. "MalformedRegion".
[[nodiscard]] std::string_view error_name(SketchErrorKind kind);
/// The forms every reader of kernel errors uses (variant name, display text, debug text).
[[nodiscard]] inline std::string_view error_name(const SketchError& e) { return error_name(e.kind); }
[[nodiscard]] inline std::string error_message(const SketchError& e) { return e.message(); }
[[nodiscard]] inline std::string error_debug(const SketchError& e) { return e.debug(); }

struct SketchVertex {
  Point3 position;
  friend bool operator==(const SketchVertex&, const SketchVertex&) = default;
};

/// A straight edge; its direction carries no meaning for regions.
struct SketchEdge {
  SketchVertexId from;
  SketchVertexId to;
  /// The curve chain this edge belongs to; none for plain lines (in the key's own eight bytes:
  /// a crowded drawing holds an edge record per piece).
  OptionalKey<SketchCurveId> curve;
  friend bool operator==(const SketchEdge&, const SketchEdge&) = default;
};

/// A bounded face: counter-clockwise outer vertex cycle about the plane normal and clockwise
/// hole cycles; the closing edge from the last vertex to the first is implied. A crowded drawing
/// keeps one per face, mostly of three or four vertices and without holes: those take no heap
/// block of their own.
struct SketchRegion {
  InlineList<SketchVertexId, 4> outer;
  BoxedVector<std::vector<SketchVertexId>> holes;
  friend bool operator==(const SketchRegion&, const SketchRegion&) = default;
};

/// What a chain of facets was drawn as.
enum class CurveKind : std::uint8_t {
  /// A circle, an arc or an offset outline: turns into circle claims on profile edges.
  Circle = 0,
  /// A regular polygon: no circle claims.
  Polygon = 1,
};

/// The analytic circle a curve chain approximates; radius strictly positive and finite.
struct CurveAnalytic {
  Point3 center;
  double radius = 0.0;
  CurveKind kind = CurveKind::Circle;
  friend bool operator==(const CurveAnalytic&, const CurveAnalytic&) = default;
};

/// One connected component of edges, in ascending key order. Copies share the set's chunks, so an
/// undo record holding the island before and after a step costs what the step changed.
struct SketchIsland {
  CowSet<SketchEdgeId> edges;
  friend bool operator==(const SketchIsland&, const SketchIsland&) = default;
};

/// What adding one segment did.
struct SegmentAdded {
  /// Created vertices: start if new, end if new, split points of existing edges, cut points.
  std::vector<SketchVertexId> new_vertices;
  /// Edges created along the new segment, from its start towards its end.
  std::vector<SketchEdgeId> new_edges;
  /// Each existing edge that was split, with its replacement pieces from its `from` end on.
  std::vector<std::pair<SketchEdgeId, std::vector<SketchEdgeId>>> split_edges;
  std::vector<SketchRegionId> regions_added;
  std::vector<SketchRegionId> regions_removed;
  friend bool operator==(const SegmentAdded&, const SegmentAdded&) = default;
};

/// What a region commit took out of a sketch, handed back to `restore_edges` on undo.
struct RemovedScaffolding {
  struct Edge {
    Point3 from;
    Point3 to;
    std::optional<SketchCurveId> curve;
    friend bool operator==(const Edge&, const Edge&) = default;
  };
  std::vector<Edge> edges;
  /// Positions of the vertices deleted because all their edges went.
  std::vector<Point3> points;
  friend bool operator==(const RemovedScaffolding&, const RemovedScaffolding&) = default;
};

/// What deleting one edge did.
struct EdgeRemoved {
  std::vector<SketchVertexId> vertices_removed;
  std::vector<SketchRegionId> regions_removed;
  std::vector<SketchRegionId> regions_added;
  friend bool operator==(const EdgeRemoved&, const EdgeRemoved&) = default;
};

/// The region difference of one recompute.
struct RegionDiff {
  std::vector<SketchRegionId> regions_added;
  std::vector<SketchRegionId> regions_removed;
  friend bool operator==(const RegionDiff&, const RegionDiff&) = default;
};

/// What offsetting a region drew: the new edges and the curve chains opened, in drawing order,
/// and the regions the arrangement added and removed, in ascending key order.
struct RegionOffsetAdded {
  std::vector<SketchEdgeId> edges;
  std::vector<SketchCurveId> curves;
  std::vector<SketchRegionId> regions_added;
  std::vector<SketchRegionId> regions_removed;
  friend bool operator==(const RegionOffsetAdded&, const RegionOffsetAdded&) = default;
};

/// Why the island transform refused: a transform that is not invertible or flips orientation,
/// or a sketch-level refusal.
using IslandTransformError = std::variant<TransformError, SketchError>;

/// 2D point in a sketch plane's in-plane coordinates.
struct Vec2 {
  double x = 0.0;
  double y = 0.0;
  friend constexpr bool operator==(const Vec2&, const Vec2&) = default;
};

/// The in-plane frame of a sketch: axes u, v (u × v = n) and origin o = d·n.
struct PlaneFrame {
  Vec3 u;
  Vec3 v;
  Point3 o;
  [[nodiscard]] static PlaneFrame of(const Plane& plane);
  [[nodiscard]] Vec2 project(const Point3& p) const { return {u.dot(p.to_vec()), v.dot(p.to_vec())}; }
  [[nodiscard]] Point3 lift(const Vec2& q) const { return o + u * q.x + v * q.y; }
};

/// Result of intersecting a new segment with one existing edge.
struct Crossing {
  double t;
  double s;
  Point3 point;
};
/// An end of the new segment lies inside the existing edge.
struct TouchesEdge {
  double s;
  Point3 point;
};
/// An end vertex of the existing edge lies inside the new segment.
struct TouchesSegment {
  double t;
  Point3 point;
};
/// The two are collinear and overlap.
struct Overlap {
  std::vector<double> seg_params;
  std::vector<double> edge_params;
  std::vector<Point3> seg_points;
  std::vector<Point3> edge_points;
};
using Intersection2D = std::variant<Crossing, TouchesEdge, TouchesSegment, Overlap>;

class ArrangementIndex;

/// Look-up structures derived from a sketch (see `ArrangementIndex`). Copies share them; the
/// first copy to draw takes them over (they carry its owner tag from then on) and the others
/// rebuild theirs when they next draw. They never take part in comparisons.
struct ArrangementCache {
  std::shared_ptr<ArrangementIndex> index;
  std::uint64_t owner = 0;
  friend bool operator==(const ArrangementCache&, const ArrangementCache&) { return true; }
};

/// Which recorded state of the undo history a sketch value is: set when a drawing record is
/// written or stepped over, carried along by copies, unknown (0) until then. Two spellings of one
/// place in the history hold the same records under different keys; the stamp tells which one a
/// record was written against. A stamp is one shared tag, held by every sketch value and every
/// change record (`SketchChange`) carrying it, so its holders tell whether anything can still
/// bring that state back. It never takes part in comparisons.
class HistoryStamp {
 public:
  /// A stamp no sketch state has had before in this process.
  [[nodiscard]] static HistoryStamp fresh();
  /// The stamp's number, unique in the process; 0 when unknown.
  [[nodiscard]] std::uint64_t value() const { return tag_ ? *tag_ : 0; }
  /// How many sketch values and change records carry this stamp; 0 when unknown.
  [[nodiscard]] long holders() const { return tag_.use_count(); }
  friend bool operator==(const HistoryStamp&, const HistoryStamp&) { return true; }

 private:
  std::shared_ptr<const std::uint64_t> tag_;
};

/// One planar drawing. A plain copyable value: copies keep every key, version and free list,
/// so keys taken from the source address the same records in the copy. The stores share their
/// slots in chunks between copies, so copying a sketch to edit it costs a pointer per 64 records
/// and the edit pays only for the chunks it writes.
struct Sketch {
  CowSlotMap<SketchVertexId, SketchVertex> vertices;
  CowSlotMap<SketchEdgeId, SketchEdge> edges;
  CowSlotMap<SketchRegionId, SketchRegion> regions;
  /// A curve slot outlives its analytic data: none once nothing vouches for the circle.
  CowSlotMap<SketchCurveId, std::optional<CurveAnalytic>> curves;
  CowSlotMap<SketchIslandId, SketchIsland> islands;
  Plane plane;
  /// While set, edges created by `add_segment` belong to this curve chain.
  std::optional<SketchCurveId> current_curve;
  /// Kept by `add_segment`; every other writer of positions or topology drops it (`drop_index`).
  ArrangementCache cache;
  HistoryStamp stamp;

  /// An empty sketch on `plane` (stored unchanged), no current curve.
  [[nodiscard]] static Sketch on_plane(const Plane& plane);

  // ---- Lookups -------------------------------------------------------------------------

  /// First live edge in slot order joining a and b in either direction.
  [[nodiscard]] std::optional<SketchEdgeId> edge_between(SketchVertexId a, SketchVertexId b) const;
  /// First live edge whose end positions are within 1e-9 of p and q, either way round.
  [[nodiscard]] std::optional<SketchEdgeId> edge_at_positions(const Point3& p, const Point3& q) const;
  /// Whether any live edge starts or ends at v.
  [[nodiscard]] bool vertex_has_edges(SketchVertexId v) const;
  /// Live edges whose curve is `curve`, in slot order.
  [[nodiscard]] std::vector<SketchEdgeId> curve_edges(SketchCurveId curve) const;
  /// First live vertex in slot order within 1e-9 of p.
  [[nodiscard]] std::optional<SketchVertexId> find_or_plan_vertex(const Point3& p) const;
  /// `find_or_plan_vertex`, else a new vertex at p whose key is appended to `created`.
  SketchVertexId find_or_create_vertex(const Point3& p, std::vector<SketchVertexId>& created);
  /// Whether the sketch has any live edge.
  [[nodiscard]] bool has_edges() const { return !edges.empty(); }

  // ---- Drawing -------------------------------------------------------------------------

  /// Opens a curve chain: inserts the record and makes it the current curve.
  /// `PointOffPlane { which: 0 }` for a centre off the plane, `DegenerateCurve` for a radius
  /// that is not a finite number above 1e-9; nothing changes on failure.
  [[nodiscard]] std::expected<SketchCurveId, SketchError> begin_curve_with_kind(const Point3& center, double radius,
                                                                                CurveKind kind);
  /// Adds the segment a → b as a planar arrangement: snaps ends to vertices, splits at every
  /// intersection, reuses existing pieces, recomputes regions and islands. All-or-nothing.
  [[nodiscard]] std::expected<SegmentAdded, SketchError> add_segment(const Point3& a, const Point3& b);
  /// The insertion itself. Every refusal happens before anything changes, so this is safe to
  /// call on the sketch itself; `add_segment` is the same operation.
  [[nodiscard]] std::expected<SegmentAdded, SketchError> add_segment_inner(const Point3& a, const Point3& b);
  /// The same insertion followed by both recomputes from scratch over the whole sketch. The
  /// local update `add_segment` makes must give exactly this result (tests hold them side by side).
  [[nodiscard]] std::expected<SegmentAdded, SketchError> add_segment_full_recompute(const Point3& a, const Point3& b);

  // ---- Derived state -------------------------------------------------------------------

  /// Retraces the regions from the edges. The regions stored right now are the snapshot: a
  /// region keeps its key when its outer cycle is unchanged up to rotation; new regions are
  /// inserted (in trace order) before vanished ones are removed (in slot order).
  RegionDiff recompute_regions_with_diff();
  /// Rebuilds the islands; an island keeps its key while it holds its smallest edge.
  void recompute_islands();

  /// The region's outer and hole cycles as a validated profile, with the circle claim of each
  /// edge whose curve record holds circle data. `UnknownRegion`, or `MalformedRegion` for any
  /// refusal of `Profile::make`.
  [[nodiscard]] std::expected<Profile, SketchError> profile(SketchRegionId region) const;

  /// Draws the outline of `region` moved by `distance` (positive grows the outer boundary and
  /// shrinks the holes) into this sketch: each run of offset edges claiming one circle becomes one
  /// new curve chain. `UnknownRegion`, `MalformedRegion`, `OffsetTooSmall`, or `OffsetCollapsed`
  /// for every other failure; all-or-nothing.
  [[nodiscard]] std::expected<RegionOffsetAdded, SketchError> offset_region(SketchRegionId region, double distance);

  // ---- Edits ---------------------------------------------------------------------------

  /// Edges that go when `region` becomes a solid: its boundary edges not shared with another region.
  [[nodiscard]] std::expected<std::set<SketchEdgeId>, SketchError> region_scaffolding(SketchRegionId region) const;
  /// The same for several regions at once.
  [[nodiscard]] std::set<SketchEdgeId> regions_scaffolding(const std::set<SketchRegionId>& regions) const;
  /// Removes the live edges of `edges` (largest key first) and the vertices left without
  /// edges, then recomputes regions and islands. Dead keys are skipped.
  void remove_edges(const std::set<SketchEdgeId>& edges);
  /// Deletes one edge and its end vertices left without edges; `UnknownEdge` when not live.
  [[nodiscard]] std::expected<EdgeRemoved, SketchError> remove_edge(SketchEdgeId edge);
  /// Re-adds a removed outline; `RestoreConflicts` (sketch unchanged) when later drawing is in the way.
  [[nodiscard]] std::expected<void, SketchError> restore_edges(const RemovedScaffolding& removed);
  /// Moves one vertex without changing the topology; returns its previous position.
  [[nodiscard]] std::expected<Point3, SketchError> move_vertex(SketchVertexId vertex, const Point3& to);
  /// Transforms the whole sketch (plane, vertices, curve records); keys unchanged.
  [[nodiscard]] std::expected<void, TransformError> apply_transform(const Transform& t);
  /// Moves the vertices of one island within the plane; refuses singular and mirroring
  /// transforms like `apply_transform`, and moves that leave the plane or meet other edges.
  [[nodiscard]] std::expected<void, IslandTransformError> apply_transform_island(SketchIslandId island,
                                                                                 const Transform& t);

  /// Forgets the derived look-up structures; the next insertion rebuilds them.
  void drop_index() { cache.index.reset(); }

  /// Checks the structural invariants (live keys everywhere, no duplicate or zero-length edge,
  /// islands covering every edge once); the first violation as text, nothing when sound.
  [[nodiscard]] std::optional<std::string> validate() const;

  friend bool operator==(const Sketch&, const Sketch&) = default;

 private:
  /// The stages of `insert_segment` (sketch.cpp).
  struct SegmentInsertion;
  std::expected<SegmentAdded, SketchError> insert_segment(const Point3& a, const Point3& b, bool local);
  /// The index when it describes this sketch, taken over by this copy; none otherwise.
  ArrangementIndex* writable_index();
  /// `find_or_create_vertex` keeping the index (when there is one) current.
  SketchVertexId vertex_at(const Point3& p, ArrangementIndex* ix, std::vector<SketchVertexId>& created);
  /// Brings regions and islands up to date after an insertion that changed only the component
  /// holding `seeds` (vertices of the new and split edges); `fresh` are the edges it created;
  /// `old_cycles` and `dead_islands` the traced cycles and islands of the edges it split away.
  /// `joined`: every split edge meets the segment's chain of vertices, so that the segment and
  /// the islands it touches form one component; otherwise the islands are rebuilt whole.
  /// False, with regions and islands untouched and the index spent, where the change is not
  /// local (see `ArrangementIndex::update_regions`).
  [[nodiscard]] bool update_component(ArrangementIndex& ix, std::vector<SketchVertexId> seeds,
                                      std::vector<SketchEdgeId> fresh, std::vector<std::uint32_t> old_cycles,
                                      std::vector<SketchIslandId> dead_islands, bool joined, SegmentAdded& out);
  /// `recompute_islands` without dropping the index.
  void rebuild_islands();
};

/// Intersects the new segment a2 → b2 with the existing edge c2 → d2 (in-plane coordinates);
/// hits at the edge's ends use the stored positions of `from` and `to`.
[[nodiscard]] std::optional<Intersection2D> seg_seg_intersections_2d(
    const CowSlotMap<SketchVertexId, SketchVertex>& vertices, SketchVertexId from, SketchVertexId to,
    const PlaneFrame& frame, Vec2 a2, Vec2 b2, Vec2 c2, Vec2 d2);

/// Whether a transform maps the plane's in-plane directions by a similarity, and |T·u|.
[[nodiscard]] std::pair<bool, double> in_plane_similarity_scale(const Transform& t, const Plane& plane);

}  // namespace zuv::kernel
