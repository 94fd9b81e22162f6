// Look-up structures of a sketch's arrangement: a grid of vertices and edges, the edges at each
// vertex, and the traced face cycles with the regions and holes they stand for. Segment
// insertion keeps them current so that its cost follows the edges it meets, not the sketch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kernel/sketch/sketch.hpp"

namespace zuv::kernel {

inline constexpr std::uint32_t kNoCycle = 0xFFFFFFFFu;
/// No square of the edge grid.
inline constexpr std::uint32_t kNoSquare = 0xFFFFFFFFu;
/// No line of the edge grid (an edge files a line of its own).
inline constexpr std::uint32_t kNoLine = 0xFFFFFFFFu;

/// One traced cycle of the drawing: a bounded face (counter-clockwise, positive area) or the
/// outline of a connected drawing (clockwise, negative area). A plain record: its vertices live
/// in the index's vertex pool and the outlines a face holds form a list through the outlines,
/// so settling a cycle allocates nothing of its own. A crowded drawing keeps one per face: the
/// record takes 80 bytes (the links of a face and of an outline share their room, and the
/// smallest vertex, which matching a rotated cycle reads, is worked out when asked for).
struct TracedCycle {
  double area = 0.0;
  double lo_u = 0.0, hi_u = 0.0, lo_v = 0.0, hi_v = 0.0;
  /// Faces: the region they are stored as.
  SketchRegionId region;
  /// Smallest half-edge rank on the raw cycle: 2 · edge slot + (0 from→to, 1 to→from). The plain
  /// trace starts every cycle there, so it fixes both the vertex rotation and the trace order.
  /// Edge slots stay below 2^31 (a spoke holds one in 31 bits), so a rank fits 32 bits.
  std::uint32_t rank = 0;
  /// Vertices after the dangling walks are removed: `vert_count` of them, from `first_vert` in
  /// the vertex pool while `pooled`, else (a face whose region is written) its region's outer cycle.
  std::uint32_t first_vert = 0, vert_count = 0;
  /// Position in the face or outline list (for constant-time removal).
  std::uint32_t list_pos = 0;
  /// Half-edges on the raw cycle, dangling walks included.
  std::uint32_t raw_length : 28 = 0;
  std::uint32_t live : 1 = 0;
  /// Walked back to its first half-edge through vertices none of which has two edges to one
  /// neighbour (see `ArrangementIndex::update_regions`).
  std::uint32_t simple : 1 = 0;
  /// A face filed in the list every probe reads, not under its cells.
  std::uint32_t big : 1 = 0;
  std::uint32_t pooled : 1 = 0;

  /// Faces: the first and last outline they hold (ascending rank).
  [[nodiscard]] std::uint32_t& first_held() { return link_[0]; }
  [[nodiscard]] std::uint32_t& last_held() { return link_[1]; }
  /// Outlines: the face holding them, if any, and their neighbours in its list.
  [[nodiscard]] std::uint32_t& holder() { return link_[0]; }
  [[nodiscard]] std::uint32_t& prev_held() { return link_[1]; }
  [[nodiscard]] std::uint32_t& next_held() { return link_[2]; }
  [[nodiscard]] std::uint32_t first_held() const { return link_[0]; }
  [[nodiscard]] std::uint32_t holder() const { return link_[0]; }
  [[nodiscard]] std::uint32_t next_held() const { return link_[2]; }

 private:
  std::uint32_t link_[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
};
static_assert(sizeof(TracedCycle) == 80, "a crowded drawing holds one cycle record per face");

class ArrangementIndex {
 public:
  /// Builds every structure from a sketch whose regions and islands are what the full
  /// recomputes give; none when they are not (the caller then keeps using the full path).
  [[nodiscard]] static std::shared_ptr<ArrangementIndex> build(const Sketch& sketch);
  /// Traces the cycles of `sketch` anew, keeping the grid and the edges at each vertex, which
  /// must describe it (as after a spent `update_regions`); the regions and islands must be what
  /// the full recomputes give. False when they are not: the index is then of no use.
  [[nodiscard]] bool trace_all(const Sketch& sketch);

  /// Whether this index describes `sketch` as it is now (same plane and store layout as at the
  /// last `stamp`). Writers that change positions drop the index themselves.
  [[nodiscard]] bool matches(const Sketch& sketch) const;
  void stamp(const Sketch& sketch);
  /// Gives the index a fresh owner tag and returns it; only the sketch holding that tag may use it.
  [[nodiscard]] std::uint64_t take_over();

  // ---- Grid ----------------------------------------------------------------------------

  [[nodiscard]] Vec2 project(const Point3& p) const { return frame_.project(p); }
  /// First live vertex in slot order within the point tolerance of p.
  [[nodiscard]] std::optional<SketchVertexId> vertex_near(const Point3& p) const;
  /// Live edges that may come within `margin` of the segment a–b, each once, in no set order.
  void edges_near(const Sketch& sketch, Vec2 a, Vec2 b, double margin, std::vector<SketchEdgeId>& out);
  /// In-plane positions of a live edge's `from` and `to` ends, as `project` gives them.
  struct EdgeEnds {
    Vec2 from, to;
  };
  /// Worked out from the vertices' positions, as the edge was filed with them.
  [[nodiscard]] EdgeEnds ends(SketchEdgeId e) const {
    const auto& [from, to] = edge_verts_[e.index];
    return {project(vertex_pos_[from]), project(vertex_pos_[to])};
  }
  /// A live edge's `from` and `to` vertices.
  [[nodiscard]] std::pair<SketchVertexId, SketchVertexId> end_vertices(SketchEdgeId e) const {
    const auto& [from, to] = edge_verts_[e.index];
    return {spoke_runs_[from].vertex, spoke_runs_[to].vertex};
  }
  void add_vertex(SketchVertexId v, const Point3& at);
  /// The edge grid's squares and the entries its leaves hold (live and stale), for tests and
  /// benchmarks that hold its size to the drawing's.
  struct GridSize {
    std::size_t squares = 0, entries = 0;
  };
  [[nodiscard]] GridSize grid_size() const;
  /// The line a live edge is filed along, for the pieces it is split into, or none.
  [[nodiscard]] std::uint32_t filing_of(SketchEdgeId e) const {
    return e.index < edge_line_.size() ? edge_line_[e.index] : kNoLine;
  }
  /// A line for the edges of a segment a–b about to be drawn, filed in the grid with its first edge.
  [[nodiscard]] std::uint32_t new_line(Vec2 a, Vec2 b);
  /// Files a new edge. `line` (from `filing_of` an edge it is a piece of, or `new_line`) is
  /// where it lies: it joins that line when it lies along it in order, and files a line of its
  /// own otherwise. Which way it goes changes no query's answer, only its cost.
  void add_edge(const Sketch& sketch, SketchEdgeId e, std::uint32_t line = kNoLine);
  /// Call before the edge leaves the store. Its line drops it; a line left empty keeps its grid
  /// entries for the pieces that replace the edge, or drops them when the grid is next used.
  void remove_edge(const Sketch& sketch, SketchEdgeId e);

  // ---- Incidence and cycles ------------------------------------------------------------

  /// One edge at a vertex: the angle of its far end about the vertex, that far end and the edge.
  /// The far end and the edge are named by their slots alone (the far end's key is read from
  /// its spoke run, the edge's is `edge_of`), and the angle is kept rounded to a float, which
  /// orders spokes as their exact angles do wherever the floats differ: a spoke takes 12 bytes.
  struct Spoke {
    float angle;
    std::uint32_t to;
    std::uint32_t edge_slot : 31;
    /// The edge runs to this vertex: the walk out along the spoke is its to → from half.
    std::uint32_t reversed : 1;
  };
  /// The key of a spoke's edge (live while the spoke is filed).
  [[nodiscard]] SketchEdgeId edge_of(const Spoke& s) const { return edge_key_[s.edge_slot]; }
  /// Edges at a vertex slot counter-clockwise, ties in edge key order: the order the full trace
  /// turns in, kept as edges come and go so that no walk sorts.
  /// Valid until the next spoke is filed.
  [[nodiscard]] std::span<const Spoke> edges_at(SketchVertexId v) const {
    if (v.index >= spoke_runs_.size()) return {};
    const SpokeRun& run = spoke_runs_[v.index];
    return {spoke_pool_.data(run.at), run.count};
  }
  [[nodiscard]] std::uint32_t cycle_of(std::uint64_t half_edge) const {
    return half_edge < halves_.size() ? halves_[half_edge].cycle : kNoCycle;
  }
  [[nodiscard]] SketchIslandId island_of(SketchEdgeId e) const {
    return e.index < edge_island_.size() ? edge_island_[e.index] : SketchIslandId{};
  }
  void set_island(SketchEdgeId e, SketchIslandId island);

  /// Starts recording how the edges at each vertex change (for `only_replaced`).
  void begin_changes();
  /// Whether, since `begin_changes`, the only change at v was one edge giving way to another in
  /// the same place in v's circular order (an edge split into pieces): every walk then turns at v
  /// as before, onto the piece where it turned onto the edge.
  [[nodiscard]] bool only_replaced(SketchVertexId v) const;

  /// Keeps the first of each vertex in `vs`, in order.
  void drop_repeats(std::vector<SketchVertexId>& vs);
  /// Marks the vertices of `vs`; `marked` tells them until the next call of either this or
  /// `drop_repeats`.
  void mark_only(std::span<const SketchVertexId> vs);
  [[nodiscard]] bool marked(SketchVertexId v) const {
    return v.index < vertex_mark_.size() && vertex_mark_[v.index] == vertex_epoch_;
  }

  /// Retraces the cycles through `seeds` after an insertion and brings regions up to date as the
  /// full recompute would: same keys, same insertion order, same holes. `old_cycles` are the
  /// cycles of the removed edges, read before they went.
  ///
  /// Where two edges join one pair of vertices (split edges whose crossings snapped together can
  /// leave them), the full trace walks only the first of them, and two walks can run into one
  /// half-edge: its walks are then no longer closed loops, and which half-edges each one takes
  /// depends on where every walk of the drawing starts. Only changes among closed loops are
  /// local. False, with regions untouched, when the change meets such a vertex (before or after)
  /// or such a walk: the index is then spent, and the caller recomputes the whole sketch.
  [[nodiscard]] bool update_regions(Sketch& sketch, const std::vector<SketchVertexId>& seeds,
                                    std::vector<std::uint32_t> old_cycles, RegionDiff& diff);

 private:
  // Grid queries look a little further than any contact the arrangement can report (its
  // tolerance is 1e-9), so a query never misses an edge the plain scan would have tested.
  static constexpr double kGridSlack = 4.0 * tol::POINT_MERGE;
  /// A half-edge's rank: 2 · edge slot + (0 from→to, 1 to→from).
  [[nodiscard]] static std::uint64_t half_rank(std::uint32_t edge_slot, bool reversed) {
    return 2 * std::uint64_t{edge_slot} + (reversed ? 1 : 0);
  }
  [[nodiscard]] static std::uint64_t half_rank(SketchEdgeId e, bool reversed) { return half_rank(e.index, reversed); }

  /// Records in blocks that never move: growing by a block copies nothing and leaves no more
  /// than one block's room unused, where a doubling vector leaves up to its size unused and,
  /// each time it grows, its old copy behind (the allocator keeps those pages for a while).
  template <class T>
  class BlockList {
   public:
    static constexpr std::size_t kBlockLog = 8;
    [[nodiscard]] T& operator[](std::size_t i) { return blocks_[i >> kBlockLog][i & kMask]; }
    [[nodiscard]] const T& operator[](std::size_t i) const { return blocks_[i >> kBlockLog][i & kMask]; }
    [[nodiscard]] std::size_t size() const { return size_; }
    void emplace_back() { resize(size_ + 1); }
    void push_back(const T& x) {
      resize(size_ + 1);
      (*this)[size_ - 1] = x;
    }
    /// Grows or shrinks to n records; records past the old size are set to `fill`. Blocks are
    /// kept when shrinking, for the records that come next.
    void resize(std::size_t n, const T& fill = T{}) {
      while (blocks_.size() << kBlockLog < n) blocks_.push_back(std::make_unique_for_overwrite<T[]>(kMask + 1));
      for (std::size_t i = size_; i < n; ++i) (*this)[i] = fill;
      size_ = n;
    }
    /// n records, every one `fill`.
    void assign(std::size_t n, const T& fill) {
      size_ = 0;
      resize(n, fill);
    }
    void clear() { size_ = 0; }

   private:
    static constexpr std::size_t kMask = (std::size_t{1} << kBlockLog) - 1;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
  };
  /// Runs of records out of blocks that never move, for lists that each need one array: a run
  /// lies within one block (a run longer than a block gets blocks of its own in one piece), so
  /// growing the pool copies nothing and leaves no old copy behind. Runs are named by their
  /// offset; the pool hands them out and forgets them, its users keep their own free lists.
  template <class T>
  class RunPool {
   public:
    /// A new run of n records; its offset.
    std::uint32_t take(std::size_t n) {
      const std::size_t room = blocks_.size() << kBlockLog;
      if (n > kBlock) {
        const std::size_t count = (n + kMask) >> kBlockLog;
        storage_.push_back(std::make_unique_for_overwrite<T[]>(count << kBlockLog));
        for (std::size_t i = 0; i < count; ++i) blocks_.push_back(storage_.back().get() + (i << kBlockLog));
        size_ = room + (count << kBlockLog);
        return static_cast<std::uint32_t>(room);
      }
      if (size_ + n > room) {
        // The rest of the last block stays unused: a run never straddles two blocks.
        storage_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
        blocks_.push_back(storage_.back().get());
        size_ = room;
      }
      const std::size_t at = size_;
      size_ += n;
      return static_cast<std::uint32_t>(at);
    }
    /// The records of the run at `at`; none before the first run is taken (for lists with no room yet).
    [[nodiscard]] T* data(std::size_t at) {
      return (at >> kBlockLog) < blocks_.size() ? blocks_[at >> kBlockLog] + (at & kMask) : nullptr;
    }
    [[nodiscard]] const T* data(std::size_t at) const {
      return (at >> kBlockLog) < blocks_.size() ? blocks_[at >> kBlockLog] + (at & kMask) : nullptr;
    }
    void clear() {
      storage_.clear();
      blocks_.clear();
      size_ = 0;
    }

   private:
    static constexpr std::size_t kBlockLog = 8;
    static constexpr std::size_t kBlock = std::size_t{1} << kBlockLog;
    static constexpr std::size_t kMask = kBlock - 1;
    std::vector<std::unique_ptr<T[]>> storage_;
    /// Where each block of kBlock records starts (a long run's blocks lie in one piece).
    std::vector<T*> blocks_;
    std::size_t size_ = 0;
  };
  /// A square of the edge grid. A leaf lists the lines that come near it; a leaf that fills up
  /// splits into four, so where lines crowd (crossings gather about a point) the squares shrink
  /// and a query meets about as many lines as it crosses. A leaf whose lines would all come near
  /// two of its quarters (lines micrometres apart along their length) does not split: splitting
  /// would copy its whole list into each of those quarters without parting any line from the
  /// rest, and again at every level down, doubling the squares along the crowd each time. It
  /// keeps its lines, and a query scans them.
  struct EdgeSquare {
    double x0 = 0.0, y0 = 0.0, size = 0.0;
    /// First of the four children (SW, SE, NW, NE), or none for a leaf.
    std::uint32_t child = 0xFFFFFFFFu;
    /// A leaf's entries: `count` of them from `first` in `square_entries_`, in a run of
    /// 2^`room_log` slots there (none while `room_log` is 0).
    std::uint32_t first = 0, count = 0;
    std::uint8_t room_log = 0;
    /// A leaf that could not part its lines tries again once it holds 2^`hold_log` entries
    /// (0: no such leaf): every try reads its list, and the tries double its length.
    std::uint8_t hold_log = 0;
  };
  struct EdgeCell {
    /// The root square of the cell's edges, none until an edge comes near it.
    std::uint32_t square = 0xFFFFFFFFu;
  };
  /// Kept apart from the edge cells: only a drawing with outlines has any, and a cell of the
  /// edges then stays 16 bytes.
  struct CycleCell {
    /// Faces whose box covers the cell (cycle | generation << 32, stale once the cycle is
    /// retired); outlines whose first vertex lies in it.
    std::vector<std::uint64_t> faces;
    std::vector<std::uint32_t> probes;
  };
  struct Raw {
    std::vector<SketchVertexId> verts;
    std::vector<std::uint64_t> halves;
    /// Back at its first half-edge, through no vertex with a doubled neighbour.
    bool simple = false;
  };
  /// Grid cells by key: open addressing over a power-of-two table of indices into a dense list.
  /// `find` and `operator[]` hand out pointers that hold until the next cell is made.
  template <class Cell>
  class CellTable {
   public:
    using Entry = std::pair<std::uint64_t, Cell>;
    [[nodiscard]] Entry* find(std::uint64_t key);
    [[nodiscard]] static Entry* end() { return nullptr; }
    Cell& operator[](std::uint64_t key);
    [[nodiscard]] std::size_t size() const { return cells_.size(); }
    void clear();

   private:
    [[nodiscard]] std::size_t slot_of(std::uint64_t key) const;
    std::vector<Entry> cells_;
    /// Position in `cells_` plus one; zero marks a free slot.
    std::vector<std::uint32_t> slots_;
  };
  /// Vertices by the fine cell they lie in (positions are read from the index's own table), so
  /// that a look-up reads no vertex record. The entries sit in a dense list in the order they
  /// came; a table of their positions in it, at most half full and probed linearly, finds them
  /// by cell. Nothing is erased (a grid rebuild starts anew), and several vertices may share a
  /// cell.
  class VertexTable {
   public:
    void insert(std::uint64_t cell, SketchVertexId v);
    /// Calls f(vertex) for every vertex filed under `cell`.
    template <class F>
    void for_each_in(std::uint64_t cell, F&& f) const {
      if (slots_.empty()) return;
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t i = slot_of(cell);; i = (i + 1) & mask) {
        const std::uint32_t at = slots_[i];
        if (at == 0) return;
        const Entry& e = entries_[at - 1];
        if (e.cell == cell) f(e.v);
      }
    }
    void clear();

   private:
    struct Entry {
      std::uint64_t cell = 0;
      SketchVertexId v;
    };
    [[nodiscard]] std::size_t slot_of(std::uint64_t cell) const;
    std::vector<Entry> entries_;
    /// Position in `entries_` plus one; zero marks a free slot.
    std::vector<std::uint32_t> slots_;
  };

  [[nodiscard]] std::int64_t cell_x(double x) const;
  [[nodiscard]] std::int64_t cell_y(double y) const;
  [[nodiscard]] std::int64_t vertex_cell(double x, double origin) const;
  [[nodiscard]] static std::uint64_t cell_key(std::int64_t i, std::int64_t j);
  /// Edges are filed by the straight line they lie along: a segment drawn, and the pieces its
  /// crossings split it into, are one line in the grid, its edges in order along it. Splitting
  /// an edge then files nothing: its pieces take its place in its line's list. A query finds
  /// the lines near it in the grid and, on each, the few edges about where it passes.
  struct LinePiece {
    /// The edge's ends as fractions of the way along its line (lo <= hi).
    double lo, hi;
    /// The edge, live while it is listed (`remove_edge` clears it), or null where an edge was
    /// removed and no piece took its place.
    SketchEdgeId e;
  };
  struct EdgeLine {
    Vec2 a, b;
    /// Sorted by `lo`; the live ones follow each other without overlap (hi <= next lo).
    std::vector<LinePiece> pieces;
    std::uint32_t live = 0;
    /// Filed in the list every query reads, not in the cells.
    bool is_long = false;
    bool filed = false;
    /// Emptied while its grid entries could be dropped: it takes no edge again.
    bool dead = false;
  };
  /// Adds edge e (ends a, b) to line c when it lies along it within `kLineWidth`, in order
  /// between its neighbours; false (and nothing changed) otherwise.
  bool join_line(std::uint32_t c, SketchEdgeId e, Vec2 a, Vec2 b);
  /// Appends the live edges of line c that may come within `margin` of the segment a–b.
  void pieces_near(std::uint32_t c, Vec2 a, Vec2 b, double margin, std::vector<SketchEdgeId>& out) const;
  /// How far a line is grown when filed in the grid.
  [[nodiscard]] double line_margin(std::uint32_t c) const;
  [[nodiscard]] bool line_live(std::uint32_t c) const { return lines_[c].live != 0; }
  /// A line emptied by the last removal may still be refilled by the removed edge's pieces,
  /// until the grid is next used: then it is dead.
  void settle_emptied();
  /// Takes a live edge off its line.
  void remove_from_line(SketchEdgeId e);
  /// Where p lies along line c: 0 at its `a` end, 1 at its `b` end.
  [[nodiscard]] double fraction_along(std::uint32_t c, Vec2 p) const;
  /// Calls f(cell key) for every cell the segment a–b grown by `margin` passes; false (and no
  /// calls) when that would be more than `cap` cells.
  template <class F>
  bool walk_cells(Vec2 a, Vec2 b, double margin, std::size_t cap, F&& f) const;
  void regrid(const Sketch& sketch);
  [[nodiscard]] std::uint64_t face_entry(std::uint32_t c) const { return std::uint64_t{cycle_gen_[c]} << 32 | c; }
  [[nodiscard]] bool face_entry_stale(std::uint64_t x) const {
    const auto c = static_cast<std::uint32_t>(x);
    return cycle_gen_[c] != static_cast<std::uint32_t>(x >> 32);
  }
  void register_line(std::uint32_t c);
  /// Whether the segment a–b grown by `margin` lies inside square q with room to spare: then
  /// every square it comes near lies under q.
  [[nodiscard]] bool square_holds(std::uint32_t q, Vec2 a, Vec2 b, double margin) const;
  /// The root square of grid cell `key`, made on first use.
  std::uint32_t root_square(std::uint64_t key);
  /// The cell the last `root_square` call found (consecutive edges mostly share one).
  std::uint64_t last_cell_key_ = 0;
  std::uint32_t last_cell_square_ = 0xFFFFFFFFu;
  /// Files line c (ends a, b, grown by margin) in every leaf under square q it comes near;
  /// returns the smallest square under q holding all those leaves.
  std::uint32_t file_line(std::uint32_t q, std::uint32_t c, Vec2 a, Vec2 b, double margin);
  /// Splits leaf q, which holds more lines than a leaf keeps, when its quarters would part them.
  void split_crowded(std::uint32_t q);
  /// Whether at most one quarter of square q comes near every line it holds.
  [[nodiscard]] bool quarters_part_lines(std::uint32_t q) const;
  /// Whether every line square q holds passes within `kPencilWidth` of one point. Splitting such
  /// a leaf parts lines that meet nowhere else (they cross about the point, all at one vertex
  /// there), and a narrow pencil of them stays a crowd far along its length: squares would
  /// follow each line there, growing with the square of the lines while the drawing grows with
  /// the lines. The leaf keeps them, and a query scans them.
  [[nodiscard]] bool lines_share_a_point(std::uint32_t q) const;
  void split_square(std::uint32_t q);
  /// Entry lists of the leaves, in runs of 2^k slots out of one pool: a leaf that fills its run
  /// moves to one twice as long, and runs given up wait on a list per length for the next leaf.
  [[nodiscard]] std::uint32_t* entries_of(std::uint32_t q) { return square_entries_.data(squares_[q].first); }
  /// Gives leaf q a run of at least `room` slots, keeping its entries.
  void make_room(std::uint32_t q, std::size_t room);
  void release_run(std::uint32_t q);
  /// Appends e to leaf q, first dropping stale entries when its run is full.
  void push_entry(std::uint32_t q, std::uint32_t e) {
    EdgeSquare& sq = squares_[q];
    const std::size_t room = sq.room_log == 0 ? 0 : std::size_t{1} << sq.room_log;
    if (sq.count == room) {
      // Dropping stale entries only when the run is full keeps appends amortized constant and
      // the list at most about twice its live length.
      if (room >= 8) drop_stale(q);
      if (sq.count == room) make_room(q, room + 1);
    }
    entries_of(q)[sq.count++] = e;
  }
  void drop_stale(std::uint32_t q) {
    std::uint32_t* list = entries_of(q);
    const std::uint32_t count = squares_[q].count;
    // Most reads find nothing stale: nothing is written until the first stale entry.
    std::uint32_t kept = 0;
    while (kept < count && line_live(list[kept])) ++kept;
    for (std::uint32_t i = kept + 1; i < count; ++i) {
      if (line_live(list[i])) list[kept++] = list[i];
    }
    squares_[q].count = kept;
  }
  /// Calls take(e) for every entry of every leaf under square q the grown segment a–b comes near.
  template <class F>
  void read_squares(std::uint32_t q, Vec2 a, Vec2 b, double margin, F&& take);
  /// Calls leaf(q) on every leaf square under `root` that the reach comes near, depth first.
  template <class Reach, class F>
  void for_each_leaf(std::uint32_t root, const Reach& reach, F&& leaf);
  [[nodiscard]] bool edge_live(SketchEdgeId e) const { return e.index < edge_key_.size() && edge_key_[e.index] == e; }
  /// Appends to a cell list, first dropping stale entries when the list would have to grow.
  template <class T, class Stale>
  static void push_compacting(std::vector<T>& list, T x, Stale stale);
  /// Files a live cycle in the grid (a face under its box, an outline under its first vertex)
  /// or takes it out again.
  template <class F>
  bool face_cells(const TracedCycle& face, std::size_t cap, F&& f) const {
    // The box as the holder test grows it, plus the grid's own slack.
    const double mu = 1e-9 * (1.0 + (face.hi_u - face.lo_u)) + kGridSlack;
    const double mv = 1e-9 * (1.0 + (face.hi_v - face.lo_v)) + kGridSlack;
    const std::int64_t i0 = cell_x(face.lo_u - mu), i1 = cell_x(face.hi_u + mu);
    const std::int64_t j0 = cell_y(face.lo_v - mv), j1 = cell_y(face.hi_v + mv);
    if (static_cast<double>(i1 - i0 + 1) * static_cast<double>(j1 - j0 + 1) > static_cast<double>(cap)) return false;
    for (std::int64_t j = j0; j <= j1; ++j) {
      for (std::int64_t i = i0; i <= i1; ++i) f(cell_key(i, j));
    }
    return true;
  }
  void register_cycle(std::uint32_t c);
  void unregister_cycle(std::uint32_t c);

  /// Files the spoke of edge e at vertex `at_vertex` (ends projected as `project` gives them).
  void add_spoke(SketchVertexId at_vertex, Vec2 near, SketchVertexId to, Vec2 far, SketchEdgeId e);
  /// Records a spoke taken out of (or put in at) position `at` of a vertex's list, which held
  /// (or now holds) `count` spokes.
  void note_spoke_change(SketchVertexId v, std::size_t at, std::size_t count, bool removed);
  /// The walk from x to the vertex in slot `y`, in a buffer reused by the next walk.
  Raw& trace_raw(SketchVertexId x, std::uint32_t y);
  /// Turns a raw walk into a cycle record (or none for a walk without area) and labels its half-edges.
  std::uint32_t settle(Raw& raw);
  /// The live cycle a raw walk retraces exactly (same half-edges, same vertices), or none.
  [[nodiscard]] std::uint32_t unchanged_cycle(const Raw& raw);
  std::uint32_t new_cycle();
  /// Takes a cycle out of use; its record stays readable until the slot is handed out again.
  void retire_cycle(std::uint32_t c);
  /// The vertices of a cycle, while a sketch is being updated or built. Valid until the next
  /// cycle is settled or region written.
  [[nodiscard]] std::span<const SketchVertexId> verts_of(std::uint32_t c) const {
    const TracedCycle& cy = cycles_[c];
    if (cy.pooled) return {cycle_verts_.data() + cy.first_vert, cy.vert_count};
    ZUV_INVARIANT(regions_ != nullptr, "a face's vertices are read from its region during an update only");
    return regions_->at(cy.region).outer;
  }
  /// The smallest vertex key on a cycle (with the length, what a same cycle rotated shares).
  [[nodiscard]] SketchVertexId low_of(std::uint32_t c) const { return std::ranges::min(verts_of(c)); }
  /// Face c's region now holds its vertices as its outer cycle: its run of the pool is let go.
  void unpool(std::uint32_t c);
  /// Moves the vertices of the live outlines to the front of a fresh pool; every live face has
  /// its vertices in its region by then.
  void compact_verts();
  void list_remove(std::vector<std::uint32_t>& list, std::uint32_t c);
  /// The smallest face (earliest on ties) larger than outline o holding its first vertex; none
  /// for the outside of the largest drawing.
  [[nodiscard]] std::uint32_t holder_of(std::uint32_t o);
  /// The outline the full trace takes for the outside of the largest drawing, which is no hole:
  /// the first in trace order whose area comes within a billionth of the largest of any cycle
  /// (faces that rounding leaves a little larger than their own outline would hold it). Drops
  /// the stale tops of the area heaps.
  [[nodiscard]] std::uint32_t find_outside();
  /// The body of `trace_all`, with the regions readable.
  [[nodiscard]] bool trace_regions(const Sketch& sketch);
  /// Files the faces settled since the last call under the cells of their boxes.
  void file_faces();
  /// Puts the outline in the face's list at its rank (no face: held by none).
  void hold(std::uint32_t face, std::uint32_t outline);
  /// Takes the outline out of the list of the face holding it.
  void unhold(std::uint32_t outline);
  /// Writes the face's cycles into a region record, reusing the room its lists have.
  void write_region(std::uint32_t face, SketchRegion& r) const;

  // The stages of `update_regions`.
  /// The cycles through the seeds before the change, with `given`: each once, ascending.
  std::vector<std::uint32_t> cycles_through(const std::vector<SketchVertexId>& seeds, std::vector<std::uint32_t> given);
  /// Walks every cycle through the seeds; a cycle walked unchanged keeps its record and leaves
  /// `old_cycles`, the others are settled afresh into `new_faces` and `new_outlines`. False at
  /// the first walk that is not simple (the update then stops).
  [[nodiscard]] bool retrace(const std::vector<SketchVertexId>& seeds, std::vector<std::uint32_t>& old_cycles,
                             std::vector<std::uint32_t>& new_faces, std::vector<std::uint32_t>& new_outlines);
  /// Retires the old cycles; their faces go to `old_faces`, faces that lost an outline to `regroup`.
  void retire_old(const std::vector<std::uint32_t>& old_cycles, std::vector<std::uint32_t>& old_faces,
                  std::vector<std::uint32_t>& regroup);
  /// Whether face a comes before face b in trace order.
  [[nodiscard]] bool ranked_before(std::uint32_t a, std::uint32_t b) const;
  /// Gives each new face (in rank order) the region key of an old face with the same outer cycle;
  /// per old face (sorted here by region key), whether it was claimed.
  std::vector<char> claim_regions(const std::vector<std::uint32_t>& new_faces, std::vector<std::uint32_t>& old_faces);
  /// The outlines whose holder may have changed, ascending.
  std::vector<std::uint32_t> outlines_to_place(const std::vector<std::uint32_t>& old_cycles,
                                               const std::vector<std::uint32_t>& new_faces,
                                               const std::vector<std::uint32_t>& new_outlines);
  /// Moves each outline to its holder now; faces whose holes changed go to `regroup`.
  void place_outlines(const std::vector<std::uint32_t>& replace, std::vector<std::uint32_t>& regroup);
  /// Writes the regions of the new faces and the regrouped ones, removes the unclaimed old ones.
  void write_regions(Sketch& sketch, const std::vector<std::uint32_t>& new_faces,
                     const std::vector<std::uint32_t>& old_faces, const std::vector<char>& claimed,
                     std::vector<std::uint32_t>& regroup, RegionDiff& diff);

  Plane plane_;
  PlaneFrame frame_;
  /// The plane's axes (u, v), as `geom2d::plane_axes` gives them.
  std::pair<Vec3, Vec3> axes_;
  std::uint64_t owner_ = 0;
  // Store layout at the last stamp: sizes and next keys.
  std::uint64_t stamp_[8] = {};

  double cell_ = 1.0;
  double origin_x_ = 0.0, origin_y_ = 0.0;
  std::size_t grid_built_for_ = 0;
  CellTable<EdgeCell> cells_;
  CellTable<CycleCell> cycle_cells_;
  double vertex_cell_ = 1.0;
  /// One entry per vertex, under its cell (cells are fine enough to hold about one vertex each).
  VertexTable vertex_cells_;
  BlockList<EdgeSquare> squares_;
  RunPool<std::uint32_t> square_entries_;
  std::vector<std::uint32_t> free_runs_[32];
  std::vector<std::uint32_t> split_scratch_;
  std::vector<std::uint32_t> long_lines_;
  // By edge slot: the live key (null when the slot is free).
  BlockList<SketchEdgeId> edge_key_;
  /// By edge slot: the line the edge lies along.
  BlockList<std::uint32_t> edge_line_;
  std::vector<EdgeLine> lines_;
  /// The line the last removal emptied (see `settle_emptied`), or none.
  std::uint32_t emptied_ = kNoLine;
  /// The smallest square holding every leaf the last line was filed in: the next line drawn
  /// mostly lies beside it.
  std::uint32_t last_leaf_ = kNoSquare;
  /// The slots of the edge's `from` and `to` vertices (their keys are their spoke runs').
  BlockList<std::pair<std::uint32_t, std::uint32_t>> edge_verts_;
  std::vector<std::uint32_t> big_faces_;
  /// Faces not filed in the cells yet (as `face_entry` gives them), and bounds that let most
  /// holder questions be answered without them: no live face is larger than `largest_face_`,
  /// no live outline smaller than `smallest_outline_`.
  std::vector<std::uint64_t> unfiled_faces_;
  double largest_face_ = 0.0;
  double smallest_outline_ = std::numeric_limits<double>::infinity();
  /// A max-heap of (size of an area, `face_entry` of its cycle), in blocks that never move: it
  /// holds an entry per face of a crowded drawing, and a doubling vector would leave up to half
  /// its room unused and, as it grows, an old copy behind.
  class AreaHeap {
   public:
    using Entry = std::pair<double, std::uint64_t>;
    [[nodiscard]] bool empty() const { return items_.size() == 0; }
    [[nodiscard]] std::size_t size() const { return items_.size(); }
    [[nodiscard]] const Entry& top() const { return items_[0]; }
    void push(const Entry& x);
    void pop();
    void clear() { items_.clear(); }

   private:
    BlockList<Entry> items_;
  };
  /// The live faces' areas and the live outlines' (negative) areas by size; entries of retired
  /// cycles stay until they come to the top or the heap is rebuilt from the lists.
  AreaHeap face_areas_, outline_areas_;
  /// What `find_outside` gave at the end of the last update.
  std::uint32_t outside_ = kNoCycle;

  /// Where a vertex's spokes sit in the pool: the first `count` of a block of `room` from `at`;
  /// and the vertex's key, which a walk reaching the vertex reads beside them.
  struct SpokeRun {
    std::uint32_t at = 0, count = 0, room = 0;
    /// Spokes reaching a neighbour that an earlier spoke of the vertex reaches already: such
    /// spokes share one angle, so they sit in one run of equal angles.
    std::uint32_t doubled = 0;
    SketchVertexId vertex;
  };
  /// Whether a spoke other than the one at `skip` in the list reaches `to` at `angle`.
  [[nodiscard]] static bool reaches_twice(std::span<const Spoke> list, std::size_t skip, std::uint32_t to, float angle);
  /// Set when a vertex whose spokes change has (or had) a doubled neighbour; cleared by
  /// `begin_changes`.
  bool doubled_changed_ = false;
  BlockList<SpokeRun> spoke_runs_;
  /// Every vertex's spokes in blocks of 4 · 2^k; a list that outgrows its block moves to one
  /// twice as large and leaves the old one to the next list of that size.
  RunPool<Spoke> spoke_pool_;
  std::vector<std::vector<std::uint32_t>> free_spoke_blocks_;
  /// Doubles the room of a vertex's spoke block.
  void grow_spokes(SpokeRun& run);
  /// By half-edge rank: the cycle it lies on, and the update that last walked it.
  struct HalfEdgeState {
    std::uint32_t cycle = kNoCycle;
    std::uint32_t seen = 0;
  };
  BlockList<HalfEdgeState> halves_;
  BlockList<SketchIslandId> edge_island_;
  BlockList<TracedCycle> cycles_;
  /// The vertices of the outlines and of the faces settled in the current update, each cycle's in
  /// one run; runs let go stay until they are as many as the held ones and the pool is compacted.
  /// A face's vertices are its region's outer cycle once the region is written (the same list
  /// held twice would take as much room as the cycle records).
  std::vector<SketchVertexId> cycle_verts_;
  /// The sketch's regions while an update or a build runs, where faces' vertices are read.
  const CowSlotMap<SketchRegionId, SketchRegion>* regions_ = nullptr;
  std::size_t retired_verts_ = 0;
  /// Positions by vertex slot, as the store holds them.
  BlockList<Point3> vertex_pos_;
  /// Region records removed by earlier updates, whose lists new regions take over.
  std::vector<SketchRegion> spare_regions_;
  static constexpr std::size_t kSpareRegions = 4096;
  /// Bumped each time a cycle is retired: tells grid entries of retired cycles apart.
  BlockList<std::uint32_t> cycle_gen_;
  std::vector<std::uint32_t> free_cycles_;
  std::vector<std::uint32_t> faces_;
  std::vector<std::uint32_t> outlines_;

  // Scratch of one update.
  std::uint32_t epoch_ = 0;
  Raw raw_;
  std::vector<SketchVertexId> unchanged_scratch_;
  std::vector<Point3> ring_scratch_;
  std::vector<std::uint32_t> square_stack_;
  /// How the spokes of each vertex changed since `begin_changes` (valid where `change_seen_`
  /// holds the current epoch).
  struct SpokeChange {
    enum State : std::uint8_t { Removed, Replaced, Stirred } state = Stirred;
    std::uint32_t at = 0;
    std::uint32_t count = 0;
  };
  BlockList<SpokeChange> change_;
  BlockList<std::uint32_t> change_seen_;
  std::uint32_t change_epoch_ = 0;
  /// Vertex marks of `mark_only` and `drop_repeats`: a vertex is marked while its entry holds the
  /// current epoch.
  std::vector<std::uint32_t> vertex_mark_;
  std::uint32_t vertex_epoch_ = 0;
  /// Starts a new epoch, with no vertex marked.
  void clear_vertex_marks();
  /// Marks `v`; false when it was marked already.
  bool mark(SketchVertexId v);
  std::vector<std::uint32_t> cycle_mark_;
  std::uint32_t cycle_epoch_ = 0;
  std::vector<std::uint32_t> line_seen_;
  std::uint32_t line_epoch_ = 0;
};

}  // namespace zuv::kernel
