// Look-up structures of a sketch's arrangement: a grid of vertices and edges, the edges at each
// vertex, and the traced face cycles with the regions and holes they stand for. Segment
// insertion keeps them current so that its cost follows the edges it meets, not the sketch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kernel/sketch/sketch.hpp"

namespace zuv::kernel {

inline constexpr std::uint32_t kNoCycle = 0xFFFFFFFFu;

/// One traced cycle of the drawing: a bounded face (counter-clockwise, positive area) or the
/// outline of a connected drawing (clockwise, negative area).
struct TracedCycle {
  /// Smallest half-edge rank on the raw cycle: 2 · edge slot + (0 from→to, 1 to→from). The plain
  /// trace starts every cycle there, so it fixes both the vertex rotation and the trace order.
  std::uint64_t rank = 0;
  /// Vertices after the dangling walks are removed.
  std::vector<SketchVertexId> verts;
  double area = 0.0;
  double lo_u = 0.0, hi_u = 0.0, lo_v = 0.0, hi_v = 0.0;
  /// Faces: the region they are stored as, and the outlines they hold (ascending rank).
  SketchRegionId region;
  std::vector<std::uint32_t> held;
  /// Outlines: the face holding them, if any.
  std::uint32_t holder = kNoCycle;
  /// Position in the face or outline list (for constant-time removal).
  std::uint32_t list_pos = 0;
  bool live = false;
};

class ArrangementIndex {
 public:
  /// Builds every structure from a sketch whose regions and islands are what the full
  /// recomputes give; none when they are not (the caller then keeps using the full path).
  [[nodiscard]] static std::shared_ptr<ArrangementIndex> build(const Sketch& sketch);

  /// Whether this index describes `sketch` as it is now (same plane and store layout as at the
  /// last `stamp`). Writers that change positions drop the index themselves.
  [[nodiscard]] bool matches(const Sketch& sketch) const;
  void stamp(const Sketch& sketch);
  /// Gives the index a fresh owner tag and returns it; only the sketch holding that tag may use it.
  [[nodiscard]] std::uint64_t take_over();

  // ---- Grid ----------------------------------------------------------------------------

  [[nodiscard]] Vec2 project(const Point3& p) const { return frame_.project(p); }
  /// First live vertex in slot order within the point tolerance of p.
  [[nodiscard]] std::optional<SketchVertexId> vertex_near(const Sketch& sketch, const Point3& p) const;
  /// Live edges that may come within `margin` of the segment a–b, in ascending key order.
  void edges_near(const Sketch& sketch, Vec2 a, Vec2 b, double margin, std::vector<SketchEdgeId>& out);
  void add_vertex(SketchVertexId v, Vec2 at);
  void add_edge(const Sketch& sketch, SketchEdgeId e);
  /// Call before the edge leaves the store.
  void remove_edge(const Sketch& sketch, SketchEdgeId e);

  // ---- Incidence and cycles ------------------------------------------------------------

  /// Edges at a vertex slot, in ascending key order.
  [[nodiscard]] const std::vector<SketchEdgeId>& edges_at(SketchVertexId v) const;
  [[nodiscard]] std::uint32_t cycle_of(std::uint64_t half_edge) const {
    return half_edge < half_cycle_.size() ? half_cycle_[half_edge] : kNoCycle;
  }
  [[nodiscard]] SketchIslandId island_of(SketchEdgeId e) const {
    return e.index < edge_island_.size() ? edge_island_[e.index] : SketchIslandId{};
  }
  void set_island(SketchEdgeId e, SketchIslandId island);

  /// Retraces the cycles through `seeds` after an insertion and brings regions up to date as the
  /// full recompute would: same keys, same insertion order, same holes. `old_cycles` are the
  /// cycles of the removed edges, read before they went.
  void update_regions(Sketch& sketch, const std::vector<SketchVertexId>& seeds, std::vector<std::uint32_t> old_cycles,
                      RegionDiff& diff);

 private:
  struct Cell {
    std::vector<SketchEdgeId> edges;
    /// Faces whose box covers the cell; outlines whose first vertex lies in it.
    std::vector<std::uint32_t> faces;
    std::vector<std::uint32_t> probes;
  };
  struct Raw {
    std::vector<SketchVertexId> verts;
    std::vector<std::uint64_t> halves;
  };

  [[nodiscard]] std::int64_t cell_x(double x) const;
  [[nodiscard]] std::int64_t cell_y(double y) const;
  [[nodiscard]] std::int64_t vertex_cell(double x, double origin) const;
  [[nodiscard]] static std::uint64_t cell_key(std::int64_t i, std::int64_t j);
  /// Calls f(cell key) for every cell the segment a–b grown by `margin` passes; false (and no
  /// calls) when that would be more than `cap` cells.
  template <class F>
  bool walk_cells(Vec2 a, Vec2 b, double margin, std::size_t cap, F&& f) const;
  void regrid(const Sketch& sketch);
  void register_edge(SketchEdgeId e, Vec2 a, Vec2 b, double margin);
  /// Files a live cycle in the grid (a face under its box, an outline under its first vertex)
  /// or takes it out again.
  template <class F>
  bool face_cells(const TracedCycle& face, std::size_t cap, F&& f) const;
  void register_cycle(const Sketch& sketch, std::uint32_t c);
  void unregister_cycle(const Sketch& sketch, std::uint32_t c);

  /// Neighbours of v sorted counter-clockwise (ties in edge key order), cached per update.
  const std::vector<std::pair<SketchVertexId, SketchEdgeId>>& rotation(const Sketch& sketch, SketchVertexId v);
  /// The walk from x to y, in a buffer reused by the next walk.
  Raw& trace_raw(const Sketch& sketch, SketchVertexId x, SketchVertexId y);
  /// Turns a raw walk into a cycle record (or none for a walk without area) and labels its half-edges.
  std::uint32_t settle(const Sketch& sketch, Raw& raw);
  std::uint32_t new_cycle();
  void list_remove(std::vector<std::uint32_t>& list, std::uint32_t c);
  /// The smallest face (earliest on ties) larger than outline o holding its first vertex.
  [[nodiscard]] std::uint32_t holder_of(const Sketch& sketch, std::uint32_t o) const;
  void hold(std::uint32_t face, std::uint32_t outline);
  [[nodiscard]] SketchRegion region_of(std::uint32_t face) const;

  Plane plane_;
  PlaneFrame frame_;
  Vec3 axis_u_, axis_v_;
  std::uint64_t owner_ = 0;
  // Store layout at the last stamp: sizes and next keys.
  std::uint64_t stamp_[8] = {};

  double cell_ = 1.0;
  double origin_x_ = 0.0, origin_y_ = 0.0;
  std::size_t grid_built_for_ = 0;
  std::unordered_map<std::uint64_t, Cell> cells_;
  double vertex_cell_ = 1.0;
  std::unordered_map<std::uint64_t, std::vector<SketchVertexId>> vertex_cells_;
  std::vector<SketchEdgeId> long_edges_;
  std::vector<std::uint32_t> big_faces_;

  std::vector<std::vector<SketchEdgeId>> incident_;
  std::vector<std::uint32_t> half_cycle_;
  std::vector<SketchIslandId> edge_island_;
  std::vector<TracedCycle> cycles_;
  std::vector<std::uint32_t> free_cycles_;
  std::vector<std::uint32_t> faces_;
  std::vector<std::uint32_t> outlines_;

  // Scratch of one update.
  std::vector<std::uint32_t> seen_;
  std::uint32_t epoch_ = 0;
  std::vector<std::uint32_t> rot_epoch_;
  std::vector<std::uint32_t> rot_slot_;
  std::vector<std::vector<std::pair<SketchVertexId, SketchEdgeId>>> rot_pool_;
  std::vector<std::pair<double, std::size_t>> rot_keyed_;
  Raw raw_;
  std::vector<Point3> ring_scratch_;
  std::vector<std::pair<SketchVertexId, SketchEdgeId>> rot_sorted_;
  std::size_t rot_used_ = 0;
  std::vector<std::uint32_t> edge_seen_;
  std::uint32_t edge_epoch_ = 0;
};

}  // namespace zuv::kernel
