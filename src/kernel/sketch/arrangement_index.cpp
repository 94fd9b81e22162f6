// The arrangement index: grid queries, incidence, and the incremental region update.
#include "kernel/sketch/arrangement_index.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "kernel/geom/geom2d.hpp"
#include "kernel/sketch/sketch_trace.hpp"

namespace zuv::kernel {

namespace {

// Grid queries look a little further than any contact the arrangement can report (its
// tolerance is 1e-9), so a query never misses an edge the plain scan would have tested.
constexpr double kGridSlack = 4.0 * tol::POINT_MERGE;
// A line passing more cells than this goes to the list every query reads.
constexpr std::size_t kMaxCellsPerEdge = 256;
// How far the ends of an edge filed along a line may lie off it: a crossing lies on the line to
// within rounding, and a vertex it snaps to within the point tolerance of it.
constexpr double kLineWidth = 4.0 * tol::POINT_MERGE;
// A line takes no more edges than this: each one put in moves those after it along its list.
constexpr std::size_t kMaxLinePieces = 1024;
// A face whose box covers more cells than this goes to the list every point query reads.
constexpr std::size_t kMaxCellsPerFace = 64;
// A leaf holding more live edges than this splits, down to squares this many point tolerances wide.
constexpr std::size_t kSquareSplitAt = 24;
constexpr double kSmallestSquare = 256.0 * tol::POINT_MERGE;

std::uint64_t half_rank(std::uint32_t edge_slot, bool reversed) {
  return 2 * std::uint64_t{edge_slot} + (reversed ? 1 : 0);
}
std::uint64_t half_rank(SketchEdgeId e, bool reversed) { return half_rank(e.index, reversed); }

/// How far an edge is grown when filed in the grid.
double edge_margin(Vec2 a, Vec2 b) { return 1e-8 * (1.0 + std::max(std::abs(b.x - a.x), std::abs(b.y - a.y))); }

}  // namespace

// ---- Stamp -------------------------------------------------------------------------------

namespace {

template <class Store>
std::uint64_t next_key_bits(const Store& m) {
  const auto k = m.next_key();
  return (std::uint64_t{k.index} << 32) | k.version;
}

void layout_of(const Sketch& s, std::uint64_t (&out)[8]) {
  out[0] = s.vertices.size();
  out[1] = next_key_bits(s.vertices);
  out[2] = s.edges.size();
  out[3] = next_key_bits(s.edges);
  out[4] = s.regions.size();
  out[5] = next_key_bits(s.regions);
  out[6] = s.islands.size();
  out[7] = next_key_bits(s.islands);
}

}  // namespace

bool ArrangementIndex::matches(const Sketch& sketch) const {
  if (sketch.cache.owner != owner_ || !(sketch.plane == plane_)) return false;
  std::uint64_t now[8];
  layout_of(sketch, now);
  return std::equal(std::begin(now), std::end(now), std::begin(stamp_));
}

void ArrangementIndex::stamp(const Sketch& sketch) { layout_of(sketch, stamp_); }

std::uint64_t ArrangementIndex::take_over() {
  static std::atomic<std::uint64_t> next_owner{0};
  owner_ = ++next_owner;
  return owner_;
}

// ---- Grid --------------------------------------------------------------------------------

std::int64_t ArrangementIndex::cell_x(double x) const {
  return static_cast<std::int64_t>(std::clamp(std::floor((x - origin_x_) / cell_), -2e9, 2e9));
}

std::int64_t ArrangementIndex::cell_y(double y) const {
  return static_cast<std::int64_t>(std::clamp(std::floor((y - origin_y_) / cell_), -2e9, 2e9));
}

std::int64_t ArrangementIndex::vertex_cell(double x, double origin) const {
  return static_cast<std::int64_t>(std::clamp(std::floor((x - origin) / vertex_cell_), -2e9, 2e9));
}

std::uint64_t ArrangementIndex::cell_key(std::int64_t i, std::int64_t j) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)) << 32) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(j));
}

template <class F>
bool ArrangementIndex::walk_cells(Vec2 a, Vec2 b, double margin, std::size_t cap, F&& f) const {
  // Row by row: the part of the grown segment inside each row of cells, as a run of columns.
  const double lo_y = std::min(a.y, b.y) - margin, hi_y = std::max(a.y, b.y) + margin;
  const std::int64_t j0 = cell_y(lo_y), j1 = cell_y(hi_y);
  const double dy = b.y - a.y;
  std::size_t count = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::int64_t j = j0; j <= j1; ++j) {
      double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
      if (std::abs(dy) > 0.0) {
        const double row_lo = std::max(lo_y, origin_y_ + static_cast<double>(j) * cell_);
        const double row_hi = std::min(hi_y, origin_y_ + static_cast<double>(j + 1) * cell_);
        const double t0 = std::clamp((row_lo - margin - a.y) / dy, 0.0, 1.0);
        const double t1 = std::clamp((row_hi + margin - a.y) / dy, 0.0, 1.0);
        const double xa = a.x + (b.x - a.x) * t0, xb = a.x + (b.x - a.x) * t1;
        x0 = std::max(x0, std::min(xa, xb));
        x1 = std::min(x1, std::max(xa, xb));
      }
      const std::int64_t i0 = cell_x(x0 - margin), i1 = cell_x(x1 + margin);
      if (pass == 0) {
        if (i1 >= i0) count += static_cast<std::size_t>(i1 - i0 + 1);
        if (count > cap) return false;
      } else {
        for (std::int64_t i = i0; i <= i1; ++i) f(cell_key(i, j));
      }
    }
  }
  return true;
}

namespace {

/// Spreads a cell key over the table: cell keys of neighbouring cells differ in their low bits only.
std::size_t spread_key(std::uint64_t key, std::size_t slots) {
  const int bits = std::countr_zero(slots);
  return bits == 0 ? 0 : static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

/// Writes `pos` (a 1-based position in a dense list) into the first free slot from the key's own.
void place_position(std::vector<std::uint32_t>& slots, std::uint64_t key, std::uint32_t pos) {
  const std::size_t mask = slots.size() - 1;
  std::size_t i = spread_key(key, slots.size());
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = pos;
}

/// Doubles a table of positions (16 slots at least) and files the dense list's `count` entries
/// again, entry e under key_of(e): only the table is written, never the list.
template <class KeyOf>
void regrow_positions(std::vector<std::uint32_t>& slots, std::size_t count, KeyOf key_of) {
  slots.assign(std::max<std::size_t>(16, 2 * slots.size()), 0);
  for (std::size_t e = 0; e < count; ++e) place_position(slots, key_of(e), static_cast<std::uint32_t>(e + 1));
}

}  // namespace

template <class Cell>
std::size_t ArrangementIndex::CellTable<Cell>::slot_of(std::uint64_t key) const {
  return spread_key(key, slots_.size());
}

template <class Cell>
typename ArrangementIndex::CellTable<Cell>::Entry* ArrangementIndex::CellTable<Cell>::find(std::uint64_t key) {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(key);; i = (i + 1) & mask) {
    const std::uint32_t at = slots_[i];
    if (at == 0) return nullptr;
    if (cells_[at - 1].first == key) return &cells_[at - 1];
  }
}

template <class Cell>
Cell& ArrangementIndex::CellTable<Cell>::operator[](std::uint64_t key) {
  if (Entry* found = find(key)) return found->second;
  if (2 * (cells_.size() + 1) > slots_.size()) {
    regrow_positions(slots_, cells_.size(), [&](std::size_t c) { return cells_[c].first; });
  }
  cells_.emplace_back(key, Cell{});
  place_position(slots_, key, static_cast<std::uint32_t>(cells_.size()));
  return cells_.back().second;
}

template <class Cell>
void ArrangementIndex::CellTable<Cell>::clear() {
  cells_.clear();
  slots_.clear();
}

std::size_t ArrangementIndex::VertexTable::slot_of(std::uint64_t cell) const { return spread_key(cell, slots_.size()); }

void ArrangementIndex::VertexTable::insert(std::uint64_t cell, SketchVertexId v) {
  entries_.push_back(Entry{cell, v});
  if (2 * entries_.size() > slots_.size()) {
    // Rebuilt at twice the size: only the small table of positions is written again.
    regrow_positions(slots_, entries_.size(), [&](std::size_t e) { return entries_[e].cell; });
    return;
  }
  place_position(slots_, cell, static_cast<std::uint32_t>(entries_.size()));
}

void ArrangementIndex::VertexTable::clear() {
  entries_.clear();
  slots_.clear();
}

std::optional<SketchVertexId> ArrangementIndex::vertex_near(const Point3& p) const {
  const Vec2 q = frame_.project(p);
  std::optional<SketchVertexId> best;
  for (std::int64_t i = vertex_cell(q.x - kGridSlack, origin_x_); i <= vertex_cell(q.x + kGridSlack, origin_x_); ++i) {
    for (std::int64_t j = vertex_cell(q.y - kGridSlack, origin_y_); j <= vertex_cell(q.y + kGridSlack, origin_y_);
         ++j) {
      vertex_cells_.for_each_in(cell_key(i, j), [&](SketchVertexId v) {
        if (best && !(v < *best)) return;
        if (distance_squared(vertex_pos_[v.index], p) <= tol::POINT_MERGE_SQ) best = v;
      });
    }
  }
  return best;
}

void ArrangementIndex::edges_near(const Sketch& sketch, Vec2 a, Vec2 b, double margin, std::vector<SketchEdgeId>& out) {
  out.clear();
  settle_emptied();
  const std::size_t cap = 4 * (cells_.size() + 16);
  if (line_seen_.size() < lines_.size()) line_seen_.resize(lines_.size(), 0);
  if (++line_epoch_ == 0) {
    std::fill(line_seen_.begin(), line_seen_.end(), 0);
    line_epoch_ = 1;
  }
  const double grown = margin + kGridSlack;
  auto take = [&](std::uint32_t c) {
    if (line_seen_[c] == line_epoch_) return;
    line_seen_[c] = line_epoch_;
    pieces_near(c, a, b, grown, out);
  };
  const bool walked = walk_cells(a, b, grown, cap, [&](std::uint64_t key) {
    auto it = cells_.find(key);
    if (it == cells_.end() || it->second.square == kNoSquare) return;
    read_squares(it->second.square, a, b, grown, take);
  });
  if (!walked) {
    // A segment across more cells than the grid holds: reading every edge is cheaper.
    out.clear();
    for (const auto& [key, e] : sketch.edges) out.push_back(key);
    return;
  }
  for (std::uint32_t c : long_lines_) take(c);
}

void ArrangementIndex::pieces_near(std::uint32_t c, Vec2 a, Vec2 b, double margin,
                                   std::vector<SketchEdgeId>& out) const {
  const EdgeLine& line = lines_[c];
  const std::vector<LinePiece>& pieces = line.pieces;
  auto all = [&] {
    for (const LinePiece& p : pieces) {
      if (!p.e.is_null()) out.push_back(p.e);
    }
  };
  if (pieces.size() <= 2) return all();
  // The edges lie within kLineWidth of the line; the rest covers rounding in the fractions
  // along it, at the scale of the coordinates.
  const double scale = std::max({std::abs(a.x), std::abs(a.y), std::abs(b.x), std::abs(b.y), std::abs(line.a.x),
                                 std::abs(line.a.y), std::abs(line.b.x), std::abs(line.b.y)});
  const double reach = margin + kLineWidth + 4.0 * tol::POINT_MERGE + 1e-12 * scale;
  // The fractions t along the line where it lies in the segment's box grown by `reach` in its
  // own frame (which holds every point within `reach` of the segment): two slabs clipped in turn.
  const double qx = b.x - a.x, qy = b.y - a.y, qlen = std::hypot(qx, qy);
  const double ux = qlen > 0.0 ? qx / qlen : 1.0, uy = qlen > 0.0 ? qy / qlen : 0.0;
  const double dx = line.b.x - line.a.x, dy = line.b.y - line.a.y;
  const double px = line.a.x - a.x, py = line.a.y - a.y;
  double t0 = -std::numeric_limits<double>::infinity(), t1 = std::numeric_limits<double>::infinity();
  bool missed = false;
  auto clip = [&](double c0, double c1, double lo, double hi) {
    // lo <= c0 + c1 t <= hi
    if (c1 == 0.0) {
      missed = missed || c0 < lo || c0 > hi;
      return;
    }
    double ta = (lo - c0) / c1, tb = (hi - c0) / c1;
    if (tb < ta) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  };
  clip(ux * px + uy * py, ux * dx + uy * dy, -reach, qlen + reach);
  clip(ux * py - uy * px, ux * dy - uy * dx, -reach, reach);
  // Anything not a number (which no stored position is) reads the whole line.
  if (!std::isfinite(scale) || std::isnan(t0) || std::isnan(t1)) return all();
  if (missed || !(t0 <= t1)) return;
  // The live pieces are sorted and apart: the first one reaching t0 is the last live one
  // starting before it, or the first starting after.
  auto it = std::lower_bound(pieces.begin(), pieces.end(), t0, [](const LinePiece& p, double t) { return p.lo < t; });
  for (auto back = it; back != pieces.begin();) {
    --back;
    if (back->e.is_null()) continue;
    if (!(back->hi < t0)) it = back;
    break;
  }
  for (; it != pieces.end() && !(it->lo > t1); ++it) {
    if (!it->e.is_null()) out.push_back(it->e);
  }
}

template <class T, class Stale>
void ArrangementIndex::push_compacting(std::vector<T>& list, T x, Stale stale) {
  // Dropping stale entries only when the list is full keeps appends amortized constant and the
  // list at most about twice its live length.
  if (list.size() == list.capacity() && list.size() >= 8) std::erase_if(list, stale);
  list.push_back(x);
}

namespace {

/// Whether the segment a–b comes within `margin` of a square [x0, x0 + s] × [y0, y0 + s]:
/// boxes first, then the segment's normal as a separating axis (against the square grown by
/// the margin, which holds the disc-grown one, so the test never says no wrongly). What does
/// not depend on the square is worked out once per segment: a filing or a read tests it
/// against every square on its way down.
struct SegmentReach {
  Vec2 a;
  // The segment's box grown by the margin (a rounding of the margin's sum either way is far
  // below what the margin leaves to spare), and the slack of the axis test.
  double margin, lo_x, hi_x, lo_y, hi_y, nx, ny, slack;
  SegmentReach(Vec2 from, Vec2 to, double m)
      : a(from),
        margin(m),
        lo_x(std::min(from.x, to.x) - m),
        hi_x(std::max(from.x, to.x) + m),
        lo_y(std::min(from.y, to.y) - m),
        hi_y(std::max(from.y, to.y) + m),
        nx(from.y - to.y),
        ny(to.x - from.x),
        slack((std::abs(nx) + std::abs(ny)) * (1.0 + 1e-9)) {}
  [[nodiscard]] bool near(double x0, double y0, double s) const {
    if (hi_x < x0 || lo_x > x0 + s) return false;
    if (hi_y < y0 || lo_y > y0 + s) return false;
    const double half = 0.5 * s;
    const double d = std::abs(nx * (x0 + half - a.x) + ny * (y0 + half - a.y));
    return !(d > slack * (half + margin));
  }
};

}  // namespace

std::uint32_t ArrangementIndex::root_square(std::uint64_t key) {
  if (last_cell_square_ != kNoSquare && key == last_cell_key_) return last_cell_square_;
  EdgeCell& cell = cells_[key];
  if (cell.square == kNoSquare) {
    const auto i = static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32));
    const auto j = static_cast<std::int32_t>(static_cast<std::uint32_t>(key));
    cell.square = static_cast<std::uint32_t>(squares_.size());
    squares_.push_back(EdgeSquare{origin_x_ + i * cell_, origin_y_ + j * cell_, cell_});
  }
  last_cell_key_ = key;
  last_cell_square_ = cell.square;
  return cell.square;
}

template <class Reach, class F>
void ArrangementIndex::for_each_leaf(std::uint32_t root, const Reach& reach, F&& leaf) {
  // A leaf's call may split it and grow the squares: only indices are held across the calls.
  auto& todo = square_stack_;
  todo.clear();
  todo.push_back(root);
  while (!todo.empty()) {
    const std::uint32_t q = todo.back();
    todo.pop_back();
    if (const std::uint32_t first = squares_[q].child; first != kNoSquare) {
      for (std::uint32_t c = first; c < first + 4; ++c) {
        const EdgeSquare& sq = squares_[c];
        if (reach.near(sq.x0, sq.y0, sq.size)) todo.push_back(c);
      }
      continue;
    }
    leaf(q);
  }
}

std::uint32_t ArrangementIndex::file_line(std::uint32_t root, std::uint32_t e, Vec2 a, Vec2 b, double margin) {
  const SegmentReach reach(a, b, margin);
  // Down the one path the edge takes while it comes near one child only; the square where it
  // forks (or its leaf) holds all its entries.
  std::uint32_t top = root;
  for (;;) {
    const std::uint32_t first = squares_[top].child;
    if (first == kNoSquare) break;
    std::uint32_t only = kNoSquare;
    int near = 0;
    for (std::uint32_t c = first; c < first + 4; ++c) {
      const EdgeSquare& sq = squares_[c];
      if (reach.near(sq.x0, sq.y0, sq.size)) {
        only = c;
        ++near;
      }
    }
    if (near != 1) break;
    top = only;
  }
  for_each_leaf(top, reach, [&](std::uint32_t q) {
    push_entry(q, e);
    if (squares_[q].count > kSquareSplitAt) split_crowded(q);
  });
  return top;
}

void ArrangementIndex::split_crowded(std::uint32_t q) {
  if (const std::uint8_t hold = squares_[q].hold_log; hold != 0 && squares_[q].count < (std::size_t{1} << hold)) return;
  drop_stale(q);
  if (squares_[q].count <= kSquareSplitAt || !(squares_[q].size > kSmallestSquare)) return;
  if (!quarters_part_lines(q)) {
    squares_[q].hold_log = static_cast<std::uint8_t>(std::bit_width(squares_[q].count));
    return;
  }
  split_square(q);
}

bool ArrangementIndex::quarters_part_lines(std::uint32_t q) const {
  const EdgeSquare& sq = squares_[q];
  const double half = 0.5 * sq.size;
  // Quarters that every line so far comes near, as split_square lays them out. Lines through one
  // point leave one such quarter (the point's), and its chain of squares down to the point costs
  // a few squares a level; lines side by side leave two or more (each quarter the crowd passes),
  // and the squares along the crowd would double at every level.
  unsigned full = 0xF;
  const std::uint32_t* list = square_entries_.data(sq.first);
  for (std::uint32_t i = 0; i < sq.count && std::popcount(full) >= 2; ++i) {
    const std::uint32_t x = list[i];
    const SegmentReach reach(lines_[x].a, lines_[x].b, line_margin(x));
    for (int k = 0; k < 4; ++k) {
      if ((full >> k & 1u) != 0 && !reach.near(sq.x0 + (k & 1) * half, sq.y0 + (k >> 1) * half, half))
        full &= ~(1u << k);
    }
  }
  return std::popcount(full) < 2;
}

void ArrangementIndex::make_room(std::uint32_t q, std::size_t room) {
  EdgeSquare& sq = squares_[q];
  if (sq.room_log != 0 && (std::size_t{1} << sq.room_log) >= room) return;
  const auto log = static_cast<std::uint8_t>(std::max<std::size_t>(2, std::bit_width(room - 1)));
  std::uint32_t run;
  if (!free_runs_[log].empty()) {
    run = free_runs_[log].back();
    free_runs_[log].pop_back();
  } else {
    run = square_entries_.take(std::size_t{1} << log);
  }
  std::copy_n(square_entries_.data(sq.first), sq.count, square_entries_.data(run));
  release_run(q);
  sq.first = run;
  sq.room_log = log;
}

void ArrangementIndex::release_run(std::uint32_t q) {
  EdgeSquare& sq = squares_[q];
  if (sq.room_log != 0) free_runs_[sq.room_log].push_back(sq.first);
  sq.room_log = 0;
}

bool ArrangementIndex::square_holds(std::uint32_t q, Vec2 a, Vec2 b, double margin) const {
  if (q >= squares_.size()) return false;
  const EdgeSquare& sq = squares_[q];
  // Room for the margin on both sides and for rounding in the squares' corners (sums of
  // halvings of the cell), so that no neighbouring square's test could take the edge.
  const double room = 2.0 * margin + kGridSlack + 1e-12 * (std::abs(sq.x0) + std::abs(sq.y0) + sq.size);
  return std::min(a.x, b.x) - room > sq.x0 && std::max(a.x, b.x) + room < sq.x0 + sq.size &&
         std::min(a.y, b.y) - room > sq.y0 && std::max(a.y, b.y) + room < sq.y0 + sq.size;
}

void ArrangementIndex::split_square(std::uint32_t q) {
  const auto first = static_cast<std::uint32_t>(squares_.size());
  const double half = 0.5 * squares_[q].size;
  for (int k = 0; k < 4; ++k) {
    squares_.push_back(EdgeSquare{squares_[q].x0 + (k & 1) * half, squares_[q].y0 + (k >> 1) * half, half});
  }
  squares_[q].child = first;
  split_scratch_.assign(entries_of(q), entries_of(q) + squares_[q].count);
  squares_[q].count = 0;
  release_run(q);
  // Each child's run grows with its entries: where a leaf splits, most of the crowd lies in
  // one or two of its quarters, and runs sized for a full leaf would stand mostly empty.
  for (std::uint32_t x : split_scratch_) {
    const SegmentReach reach(lines_[x].a, lines_[x].b, line_margin(x));
    for (std::uint32_t c = first; c < first + 4; ++c) {
      const EdgeSquare& sq = squares_[c];
      if (reach.near(sq.x0, sq.y0, sq.size)) push_entry(c, x);
    }
  }
}

template <class F>
void ArrangementIndex::read_squares(std::uint32_t root, Vec2 a, Vec2 b, double margin, F&& take) {
  for_each_leaf(root, SegmentReach(a, b, margin), [&](std::uint32_t q) {
    // Emptied lines leave their entries behind; the read that meets them drops them.
    drop_stale(q);
    const std::uint32_t* list = entries_of(q);
    for (std::uint32_t i = 0; i < squares_[q].count; ++i) take(list[i]);
  });
}

ArrangementIndex::GridSize ArrangementIndex::grid_size() const {
  GridSize out{squares_.size(), 0};
  for (std::size_t q = 0; q < squares_.size(); ++q) out.entries += squares_[q].count;
  return out;
}

void ArrangementIndex::add_vertex(SketchVertexId v, const Point3& p) {
  const Vec2 at = frame_.project(p);
  vertex_cells_.insert(cell_key(vertex_cell(at.x, origin_x_), vertex_cell(at.y, origin_y_)), v);
  if (spoke_runs_.size() <= v.index) {
    spoke_runs_.resize(v.index + 1);
    change_.resize(v.index + 1);
    change_seen_.resize(v.index + 1, 0);
    vertex_pos_.resize(v.index + 1);
  }
  spoke_runs_[v.index].count = 0;
  spoke_runs_[v.index].vertex = v;
  vertex_pos_[v.index] = p;
}

double ArrangementIndex::fraction_along(std::uint32_t c, Vec2 p) const {
  const EdgeLine& line = lines_[c];
  const double dx = line.b.x - line.a.x, dy = line.b.y - line.a.y;
  return (dx * (p.x - line.a.x) + dy * (p.y - line.a.y)) / (dx * dx + dy * dy);
}

void ArrangementIndex::settle_emptied() {
  if (emptied_ == kNoLine) return;
  EdgeLine& line = lines_[emptied_];
  if (line.live == 0) {
    line.dead = true;
    // Its list is never read again: a sketch redrawn many times over would keep every one.
    std::vector<LinePiece>().swap(line.pieces);
    // Only the list of long lines is read whole by every query: it loses the line now.
    if (line.is_long) std::erase(long_lines_, emptied_);
  }
  emptied_ = kNoLine;
}

void ArrangementIndex::remove_from_line(SketchEdgeId e) {
  const std::uint32_t c = edge_line_[e.index];
  EdgeLine& line = lines_[c];
  std::vector<LinePiece>& pieces = line.pieces;
  auto is_e = [e](const LinePiece& p) { return p.e == e; };
  auto it = pieces.end();
  if (pieces.size() > 8) {
    // Its fraction is worked out as when it joined, from the same positions: the same number.
    const EdgeEnds at = ends(e);
    const double lo = std::min(fraction_along(c, at.from), fraction_along(c, at.to));
    it = std::lower_bound(pieces.begin(), pieces.end(), lo, [](const LinePiece& p, double t) { return p.lo < t; });
    while (it != pieces.end() && it->lo == lo && !is_e(*it)) ++it;
    if (it != pieces.end() && !is_e(*it)) it = pieces.end();
  }
  if (it == pieces.end()) it = std::find_if(pieces.begin(), pieces.end(), is_e);
  ZUV_INVARIANT(it != pieces.end(), "a live edge is listed on its line");
  it->e = SketchEdgeId{};
  if (--line.live == 0) {
    settle_emptied();
    emptied_ = c;
  }
}

double ArrangementIndex::line_margin(std::uint32_t c) const {
  // Room for its edges off the line, and past its ends by as much.
  return edge_margin(lines_[c].a, lines_[c].b) + 2.0 * kLineWidth;
}

void ArrangementIndex::register_line(std::uint32_t c) {
  settle_emptied();
  EdgeLine& line = lines_[c];
  line.filed = true;
  line.is_long = false;
  const Vec2 a = line.a, b = line.b;
  const double margin = line_margin(c);
  // A line well inside a square files under that square alone: a line drawn after another
  // mostly lies beside it. Starting there skips the walk down from the grid cell.
  if (square_holds(last_leaf_, a, b, margin)) {
    last_leaf_ = file_line(last_leaf_, c, a, b, margin);
    return;
  }
  std::uint32_t under = kNoSquare;
  std::size_t cells = 0;
  const bool walked = walk_cells(a, b, margin, kMaxCellsPerEdge, [&](std::uint64_t key) {
    under = file_line(root_square(key), c, a, b, margin);
    ++cells;
  });
  if (cells == 1) last_leaf_ = under;
  if (!walked) {
    lines_[c].is_long = true;
    long_lines_.push_back(c);
  }
}

std::uint32_t ArrangementIndex::new_line(Vec2 a, Vec2 b) {
  lines_.push_back(EdgeLine{a, b, {}, 0, false, false, false});
  return static_cast<std::uint32_t>(lines_.size() - 1);
}

bool ArrangementIndex::join_line(std::uint32_t c, SketchEdgeId e, Vec2 a, Vec2 b) {
  EdgeLine& line = lines_[c];
  if (line.dead || (line.filed && line.live == 0 && c != emptied_)) return false;
  const double dx = line.b.x - line.a.x, dy = line.b.y - line.a.y;
  const double len2 = dx * dx + dy * dy;
  const double len = std::sqrt(len2);
  // A line too short to measure fractions along keeps its first edge only.
  if (!(len > 64.0 * tol::POINT_MERGE)) return false;
  auto off = [&](Vec2 p) { return std::abs(dx * (p.y - line.a.y) - dy * (p.x - line.a.x)) / len; };
  if (!(off(a) <= kLineWidth && off(b) <= kLineWidth)) return false;
  const double ta = fraction_along(c, a), tb = fraction_along(c, b);
  const LinePiece piece{std::min(ta, tb), std::max(ta, tb), e};
  const double past = kLineWidth / len;
  if (!(piece.lo >= -past && piece.hi <= 1.0 + past)) return false;
  std::vector<LinePiece>& pieces = line.pieces;
  auto at =
      std::lower_bound(pieces.begin(), pieces.end(), piece.lo, [](const LinePiece& p, double t) { return p.lo < t; });
  // In order between its live neighbours, without overlap.
  for (auto back = at; back != pieces.begin();) {
    --back;
    if (back->e.is_null()) continue;
    if (!(back->hi <= piece.lo)) return false;
    break;
  }
  for (auto next = at; next != pieces.end(); ++next) {
    if (next->e.is_null()) continue;
    if (!(piece.hi <= next->lo)) return false;
    break;
  }
  // Into the place of a removed edge beside it (the edge it is a piece of), else inserted.
  if (at != pieces.begin() && (at - 1)->e.is_null()) {
    *(at - 1) = piece;
  } else if (at != pieces.end() && at->e.is_null()) {
    *at = piece;
  } else if (pieces.size() < kMaxLinePieces) {
    pieces.insert(at, piece);
  } else {
    return false;
  }
  ++line.live;
  if (!line.filed) register_line(c);
  return true;
}

void ArrangementIndex::add_edge(const Sketch& sketch, SketchEdgeId e, std::uint32_t line) {
  const SketchEdge& edge = sketch.edges.at(e);
  // The ends' positions as the index holds them (the store's, read without a key check).
  const Vec2 a = frame_.project(vertex_pos_[edge.from.index]);
  const Vec2 b = frame_.project(vertex_pos_[edge.to.index]);
  // Side tables end at the last edge slot: a growing sketch takes a new slot for nearly every
  // edge, and their room grows a block at a time.
  if (edge_key_.size() <= e.index) {
    const std::size_t n = std::size_t{e.index} + 1;
    edge_key_.resize(n);
    edge_line_.resize(n, kNoLine);
    edge_verts_.resize(n);
  }
  edge_verts_[e.index] = {edge.from.index, edge.to.index};
  edge_key_[e.index] = e;
  if (line == kNoLine || !join_line(line, e, a, b)) {
    line = new_line(a, b);
    lines_[line].pieces.push_back(LinePiece{0.0, 1.0, e});
    lines_[line].live = 1;
    register_line(line);
  }
  edge_line_[e.index] = line;
  add_spoke(edge.from, a, edge.to, b, e);
  add_spoke(edge.to, b, edge.from, a, e);
  if (halves_.size() < 2 * (std::size_t{e.index} + 1)) halves_.resize(2 * (std::size_t{e.index} + 1));
  halves_[2 * std::size_t{e.index}].cycle = kNoCycle;
  halves_[2 * std::size_t{e.index} + 1].cycle = kNoCycle;
  if (edge_island_.size() <= e.index) edge_island_.resize(std::size_t{e.index} + 1);
  edge_island_[e.index] = SketchIslandId{};
  // Rebuilt when the sketch has grown well past the size its cells were chosen for. Squares
  // split where edges crowd, so the cells may lag far behind before queries notice.
  if (sketch.edges.size() > 8 * grid_built_for_ + 64 || long_lines_.size() > 64 + sketch.edges.size() / 8) {
    regrid(sketch);
  }
}

void ArrangementIndex::remove_edge(const Sketch& sketch, SketchEdgeId e) {
  const SketchEdge& edge = sketch.edges.at(e);
  remove_from_line(e);
  edge_key_[e.index] = SketchEdgeId{};
  for (SketchVertexId v : {edge.from, edge.to}) {
    SpokeRun& run = spoke_runs_[v.index];
    Spoke* const list = spoke_pool_.data(run.at);
    Spoke* const end = list + run.count;
    Spoke* const at = std::find_if(list, end, [e](const Spoke& s) { return s.edge_slot == e.index; });
    note_spoke_change(v, static_cast<std::size_t>(at - list), run.count, true);
    std::copy(at + 1, end, at);
    --run.count;
  }
  halves_[2 * std::size_t{e.index}].cycle = kNoCycle;
  halves_[2 * std::size_t{e.index} + 1].cycle = kNoCycle;
  edge_island_[e.index] = SketchIslandId{};
}

void ArrangementIndex::regrid(const Sketch& sketch) {
  // Cells about as wide as the mean edge: a segment meets a handful of cells per edge length.
  double sum = 0.0;
  bool first = true;
  for (const auto& [key, e] : sketch.edges) {
    const Vec2 a = frame_.project(sketch.vertices.at(e.from).position);
    const Vec2 b = frame_.project(sketch.vertices.at(e.to).position);
    sum += std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
    if (first) {
      origin_x_ = a.x;
      origin_y_ = a.y;
      first = false;
    }
  }
  const double mean = sketch.edges.empty() ? 1.0 : sum / static_cast<double>(sketch.edges.size());
  cell_ = std::isfinite(mean) && mean > 64.0 * tol::POINT_MERGE ? mean : 64.0 * tol::POINT_MERGE;
  // Vertices in much finer cells: a look-up reaches only the point tolerance around it, and
  // where crossings crowd (hundreds of times denser than the mean), cells sized for edges
  // would hold many vertices. There are never more cells than vertices.
  vertex_cell_ = std::max(cell_ / 256.0, 64.0 * tol::POINT_MERGE);
  cells_.clear();
  cycle_cells_.clear();
  squares_.clear();
  square_entries_.clear();
  for (auto& runs : free_runs_) runs.clear();
  last_cell_square_ = kNoSquare;
  last_leaf_ = kNoSquare;
  vertex_cells_.clear();
  settle_emptied();
  long_lines_.clear();
  for (const auto& [key, v] : sketch.vertices) {
    const Vec2 at = frame_.project(v.position);
    vertex_cells_.insert(cell_key(vertex_cell(at.x, origin_x_), vertex_cell(at.y, origin_y_)), key);
  }
  edge_key_.assign(sketch.edges.slot_capacity(), SketchEdgeId{});
  edge_verts_.resize(sketch.edges.slot_capacity());
  for (const auto& [key, e] : sketch.edges) {
    edge_key_[key.index] = key;
    edge_verts_[key.index] = {e.from.index, e.to.index};
  }
  for (std::uint32_t c = 0; c < lines_.size(); ++c) {
    EdgeLine& line = lines_[c];
    // A line made for a segment whose edges are still to come is filed with the first of them.
    if (!line.filed) continue;
    if (line.live == 0) {
      line.dead = true;
      std::vector<LinePiece>().swap(line.pieces);
      continue;
    }
    std::erase_if(line.pieces, [&](const LinePiece& p) {
      ZUV_INVARIANT(p.e.is_null() || edge_live(p.e), "an edge listed on a line is live");
      return p.e.is_null();
    });
    register_line(c);
  }
  big_faces_.clear();
  unfiled_faces_.clear();
  for (std::uint32_t f : faces_) register_cycle(f);
  for (std::uint32_t o : outlines_) register_cycle(o);
  grid_built_for_ = sketch.edges.size();
}

void ArrangementIndex::grow_spokes(SpokeRun& run) {
  const std::uint32_t room = run.room == 0 ? 4 : 2 * run.room;
  const auto size_class = static_cast<std::size_t>(std::countr_zero(room / 4));
  if (free_spoke_blocks_.size() <= size_class) free_spoke_blocks_.resize(size_class + 1);
  std::uint32_t at;
  if (auto& spare = free_spoke_blocks_[size_class]; !spare.empty()) {
    at = spare.back();
    spare.pop_back();
  } else {
    at = spoke_pool_.take(room);
  }
  std::copy_n(spoke_pool_.data(run.at), run.count, spoke_pool_.data(at));
  if (run.room != 0) free_spoke_blocks_[size_class - 1].push_back(run.at);
  run.at = at;
  run.room = room;
}

void ArrangementIndex::add_spoke(SketchVertexId at_vertex, Vec2 near, SketchVertexId to, Vec2 far, SketchEdgeId e) {
  // The angle the full trace sorts by: both ends are the axis dot products it reads.
  const double angle = trace::angle_toward(near.x, near.y, far.x, far.y);
  Spoke s{static_cast<float>(angle), to.index, 0, 0};
  s.edge_slot = e.index;
  s.reversed = edge_verts_[e.index].first != at_vertex.index ? 1 : 0;
  SpokeRun& run = spoke_runs_[at_vertex.index];
  if (run.count == run.room) grow_spokes(run);
  Spoke* const list = spoke_pool_.data(run.at);
  Spoke* const end = list + run.count;
  // Rounding to a float never reverses two angles, so differing floats decide; equal ones are
  // told apart by the exact angle, worked out again from the far end's position as it was filed.
  const auto before = [&](const Spoke& fresh, const Spoke& y) {
    if (fresh.angle != y.angle) return fresh.angle < y.angle;
    const Vec2 other = project(vertex_pos_[y.to]);
    const double y_angle = trace::angle_toward(near.x, near.y, other.x, other.y);
    return angle < y_angle || (!(y_angle < angle) && fresh.edge_slot < y.edge_slot);
  };
  const auto at = std::upper_bound(list, end, s, before);
  std::copy_backward(at, end, end + 1);
  *at = s;
  ++run.count;
  note_spoke_change(at_vertex, static_cast<std::size_t>(at - list), run.count, false);
}

void ArrangementIndex::begin_changes() {
  if (++change_epoch_ == 0) {
    change_seen_.assign(change_seen_.size(), 0);
    change_epoch_ = 1;
  }
}

void ArrangementIndex::note_spoke_change(SketchVertexId v, std::size_t at, std::size_t count, bool removed) {
  SpokeChange& c = change_[v.index];
  if (change_seen_[v.index] != change_epoch_) {
    change_seen_[v.index] = change_epoch_;
    c = SpokeChange{removed ? SpokeChange::Removed : SpokeChange::Stirred, static_cast<std::uint32_t>(at),
                    static_cast<std::uint32_t>(count)};
    return;
  }
  if (removed || c.state != SpokeChange::Removed || count != c.count) {
    c.state = SpokeChange::Stirred;
    return;
  }
  // One spoke out and one in at the same place in the circular order: every turn at the vertex
  // is the one it was, with the new edge standing in for the old.
  const std::size_t was = c.at, n = count;
  const bool same = n <= 2 || at == was || (was == n - 1 && at == 0) || (was == 0 && at == n - 1);
  c.state = same ? SpokeChange::Replaced : SpokeChange::Stirred;
}

bool ArrangementIndex::only_replaced(SketchVertexId v) const {
  return v.index < change_seen_.size() && change_seen_[v.index] == change_epoch_ &&
         change_[v.index].state == SpokeChange::Replaced;
}

void ArrangementIndex::set_island(SketchEdgeId e, SketchIslandId island) {
  if (edge_island_.size() <= e.index) edge_island_.resize(e.index + 1);
  edge_island_[e.index] = island;
}

template <class F>
bool ArrangementIndex::face_cells(const TracedCycle& face, std::size_t cap, F&& f) const {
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

void ArrangementIndex::register_cycle(std::uint32_t c) {
  const TracedCycle& cy = cycles_[c];
  if (cy.area > 0.0) {
    // Faces are filed only when an outline first asks for one that could hold it: most faces
    // are split again before any outline does.
    push_compacting(unfiled_faces_, face_entry(c), [&](std::uint64_t x) { return face_entry_stale(x); });
    largest_face_ = std::max(largest_face_, cy.area);
  } else {
    const Vec2 at = frame_.project(vertex_pos_[cycle_verts_[cy.first_vert].index]);
    cycle_cells_[cell_key(cell_x(at.x), cell_y(at.y))].probes.push_back(c);
    smallest_outline_ = std::min(smallest_outline_, -cy.area);
  }
}

void ArrangementIndex::file_faces() {
  for (const std::uint64_t entry : unfiled_faces_) {
    if (face_entry_stale(entry)) continue;
    const auto c = static_cast<std::uint32_t>(entry);
    cycles_[c].big = !face_cells(cycles_[c], kMaxCellsPerFace, [&](std::uint64_t key) {
      push_compacting(cycle_cells_[key].faces, entry, [&](std::uint64_t x) { return face_entry_stale(x); });
    });
    if (cycles_[c].big) big_faces_.push_back(c);
  }
  unfiled_faces_.clear();
}

namespace {

void erase_swap(std::vector<std::uint32_t>& list, std::uint32_t c) {
  if (auto it = std::find(list.begin(), list.end(), c); it != list.end()) {
    *it = list.back();
    list.pop_back();
  }
}

}  // namespace

void ArrangementIndex::unregister_cycle(std::uint32_t c) {
  const TracedCycle& cy = cycles_[c];
  if (cy.area > 0.0) {
    // Its cell entries go stale with the cycle; only the list every probe reads loses it now.
    if (cy.big) erase_swap(big_faces_, c);
  } else {
    const Vec2 at = frame_.project(vertex_pos_[cycle_verts_[cy.first_vert].index]);
    if (auto it = cycle_cells_.find(cell_key(cell_x(at.x), cell_y(at.y))); it != cycle_cells_.end())
      erase_swap(it->second.probes, c);
  }
}

// ---- Cycles ------------------------------------------------------------------------------

namespace {

/// First position of the vertex in slot `to` in a vertex's spokes; the pair exists.
std::size_t position_of(std::span<const ArrangementIndex::Spoke> rot, std::uint32_t to) {
  for (std::size_t i = 0; i < rot.size(); ++i) {
    if (rot[i].to == to) return i;
  }
  invariant_failed("sketch region trace: a walked pair is not in the rotation");
}

}  // namespace

ArrangementIndex::Raw& ArrangementIndex::trace_raw(SketchVertexId x, std::uint32_t y) {
  Raw& raw = raw_;
  raw.verts.clear();
  raw.halves.clear();
  // The half-edge x → y is the first spoke at x reaching y, as in the full trace (should two
  // edges ever join one pair of vertices, both share one angle and sit side by side).
  const std::span<const Spoke> rx = edges_at(x);
  Spoke s = rx[position_of(rx, y)];
  for (;;) {
    const std::uint64_t h = half_rank(s.edge_slot, s.reversed);
    HalfEdgeState& state = halves_[h];
    if (state.seen == epoch_) break;
    state.seen = epoch_;
    raw.verts.push_back(x);
    raw.halves.push_back(h);
    const SpokeRun& run = spoke_runs_[s.to];
    const std::span<const Spoke> ry{spoke_pool_.data(run.at), run.count};
    const std::size_t i = position_of(ry, x.index);
    const std::uint32_t w = (i == 0) ? ry.back().to : ry[i - 1].to;
    x = run.vertex;
    s = ry[position_of(ry, w)];
  }
  return raw;
}

std::uint32_t ArrangementIndex::new_cycle() {
  if (!free_cycles_.empty()) {
    const std::uint32_t c = free_cycles_.back();
    free_cycles_.pop_back();
    cycles_[c] = TracedCycle{};
    return c;
  }
  cycles_.emplace_back();
  cycle_gen_.push_back(0);
  return static_cast<std::uint32_t>(cycles_.size() - 1);
}

void ArrangementIndex::retire_cycle(std::uint32_t c) {
  cycles_[c].live = false;
  // Grid entries of the cycle go stale with it.
  ++cycle_gen_[c];
  if (cycles_[c].pooled) retired_verts_ += cycles_[c].vert_count;
  free_cycles_.push_back(c);
}

void ArrangementIndex::unpool(std::uint32_t c) {
  TracedCycle& cy = cycles_[c];
  ZUV_INVARIANT(cy.pooled && cy.area > 0.0 && !cy.region.is_null(),
                "only a pooled face with a region lets go of its run");
  cy.pooled = false;
  retired_verts_ += cy.vert_count;
}

void ArrangementIndex::compact_verts() {
  std::vector<SketchVertexId> pool;
  pool.reserve(2 * (cycle_verts_.size() - retired_verts_) + 64);
  for (const std::uint32_t c : outlines_) {
    TracedCycle& cy = cycles_[c];
    const auto from = cycle_verts_.begin() + cy.first_vert;
    cy.first_vert = static_cast<std::uint32_t>(pool.size());
    pool.insert(pool.end(), from, from + cy.vert_count);
  }
  cycle_verts_ = std::move(pool);
  retired_verts_ = 0;
}

void ArrangementIndex::list_remove(std::vector<std::uint32_t>& list, std::uint32_t c) {
  const std::uint32_t pos = cycles_[c].list_pos;
  list[pos] = list.back();
  cycles_[list[pos]].list_pos = pos;
  list.pop_back();
}

std::uint32_t ArrangementIndex::settle(Raw& raw) {
  const std::size_t start =
      static_cast<std::size_t>(std::min_element(raw.halves.begin(), raw.halves.end()) - raw.halves.begin());
  std::rotate(raw.verts.begin(), raw.verts.begin() + static_cast<std::ptrdiff_t>(start), raw.verts.end());
  const std::uint64_t rank = raw.halves[start];
  const auto raw_length = static_cast<std::uint32_t>(raw.halves.size());
  trace::remove_spikes(raw.verts);
  std::uint32_t id = kNoCycle;
  if (raw.verts.size() >= 3) {
    std::vector<Point3>& ring = ring_scratch_;
    ring.clear();
    for (SketchVertexId v : raw.verts) ring.push_back(vertex_pos_[v.index]);
    const double area = geom2d::signed_area_on_plane(ring, axes_);
    if (area > 0.0 || area < 0.0) {
      id = new_cycle();
      TracedCycle& cy = cycles_[id];
      ZUV_INVARIANT(rank <= 0xFFFFFFFFu && raw_length < (1u << 29), "a traced cycle fits its record");
      cy.rank = static_cast<std::uint32_t>(rank);
      cy.raw_length = raw_length;
      cy.area = area;
      cy.live = true;
      cy.lo_u = cy.lo_v = std::numeric_limits<double>::infinity();
      cy.hi_u = cy.hi_v = -std::numeric_limits<double>::infinity();
      for (const Point3& p : ring) {
        const double pu = axes_.first.dot(p.to_vec()), pv = axes_.second.dot(p.to_vec());
        cy.lo_u = std::min(cy.lo_u, pu);
        cy.hi_u = std::max(cy.hi_u, pu);
        cy.lo_v = std::min(cy.lo_v, pv);
        cy.hi_v = std::max(cy.hi_v, pv);
      }
      cy.first_vert = static_cast<std::uint32_t>(cycle_verts_.size());
      cy.vert_count = static_cast<std::uint32_t>(raw.verts.size());
      cy.pooled = true;
      cycle_verts_.insert(cycle_verts_.end(), raw.verts.begin(), raw.verts.end());
      auto& list = area > 0.0 ? faces_ : outlines_;
      cy.list_pos = static_cast<std::uint32_t>(list.size());
      list.push_back(id);
      register_cycle(id);
    }
  }
  for (std::uint64_t h : raw.halves) halves_[h].cycle = id;
  return id;
}

std::uint32_t ArrangementIndex::unchanged_cycle(const Raw& raw) {
  // The walk covers exactly the half-edges of a live cycle when they all carry its label and
  // there are as many as it had (removed half-edges lost their labels, new ones have none).
  if (raw.halves.empty()) return kNoCycle;
  const std::uint32_t c = halves_[raw.halves.front()].cycle;
  if (c == kNoCycle || !cycles_[c].live || cycles_[c].raw_length != raw.halves.size()) return kNoCycle;
  for (std::uint64_t h : raw.halves) {
    if (halves_[h].cycle != c) return kNoCycle;
  }
  // Walked in the same order too: the vertices read from the smallest half-edge, as `settle`
  // reads them, are the ones on record.
  const std::size_t start =
      static_cast<std::size_t>(std::min_element(raw.halves.begin(), raw.halves.end()) - raw.halves.begin());
  if (raw.halves[start] != cycles_[c].rank) return kNoCycle;
  std::vector<SketchVertexId>& verts = unchanged_scratch_;
  verts.assign(raw.verts.begin() + static_cast<std::ptrdiff_t>(start), raw.verts.end());
  verts.insert(verts.end(), raw.verts.begin(), raw.verts.begin() + static_cast<std::ptrdiff_t>(start));
  trace::remove_spikes(verts);
  return std::ranges::equal(verts, verts_of(c)) ? c : kNoCycle;
}

std::uint32_t ArrangementIndex::holder_of(std::uint32_t o) {
  const double outline_area = std::abs(cycles_[o].area);
  // Only a face larger than the outline can hold it.
  if (!(outline_area < largest_face_)) return kNoCycle;
  file_faces();
  const TracedCycle& out = cycles_[o];
  const std::span<const SketchVertexId> out_verts = verts_of(o);
  const Point3& probe = vertex_pos_[out_verts.front().index];
  const double pu = axes_.first.dot(probe.to_vec()), pv = axes_.second.dot(probe.to_vec());
  std::uint32_t best = kNoCycle;
  std::vector<Point3> ring;
  // Every face whose grown box holds the probe is filed under the probe's cell, or is big.
  std::vector<std::uint32_t> candidates = big_faces_;
  const Vec2 at = frame_.project(probe);
  if (auto it = cycle_cells_.find(cell_key(cell_x(at.x), cell_y(at.y))); it != cycle_cells_.end()) {
    for (std::uint64_t x : it->second.faces) {
      if (!face_entry_stale(x)) candidates.push_back(static_cast<std::uint32_t>(x));
    }
  }
  for (std::uint32_t f : candidates) {
    const TracedCycle& face = cycles_[f];
    if (face.area <= outline_area) continue;
    if (best != kNoCycle &&
        (face.area > cycles_[best].area || (face.area == cycles_[best].area && face.rank > cycles_[best].rank))) {
      continue;
    }
    if (!trace::box_holds(face.lo_u, face.hi_u, face.lo_v, face.hi_v, pu, pv)) continue;
    const std::span<const SketchVertexId> face_verts = verts_of(f);
    if (face.vert_count == out.vert_count) {
      // The face this outline surrounds.
      std::vector<SketchVertexId> a(face_verts.begin(), face_verts.end()), b(out_verts.begin(), out_verts.end());
      std::sort(a.begin(), a.end());
      a.erase(std::unique(a.begin(), a.end()), a.end());
      std::sort(b.begin(), b.end());
      b.erase(std::unique(b.begin(), b.end()), b.end());
      if (std::includes(a.begin(), a.end(), b.begin(), b.end())) continue;
    }
    ring.clear();
    for (SketchVertexId v : face_verts) ring.push_back(vertex_pos_[v.index]);
    if (geom2d::point_inside_polygon(probe, ring, axes_)) best = f;
  }
  return best;
}

void ArrangementIndex::hold(std::uint32_t face, std::uint32_t outline) {
  TracedCycle& out = cycles_[outline];
  out.holder() = face;
  out.prev_held() = out.next_held() = kNoCycle;
  if (face == kNoCycle) return;
  TracedCycle& f = cycles_[face];
  // Outlines mostly come in rank order: the end of the list is tried first.
  std::uint32_t after = f.last_held();
  if (after != kNoCycle && !(cycles_[after].rank < out.rank)) {
    after = kNoCycle;
    for (std::uint32_t x = f.first_held(); x != kNoCycle && cycles_[x].rank < out.rank; x = cycles_[x].next_held())
      after = x;
  }
  const std::uint32_t before = after == kNoCycle ? f.first_held() : cycles_[after].next_held();
  out.prev_held() = after;
  out.next_held() = before;
  (after == kNoCycle ? f.first_held() : cycles_[after].next_held()) = outline;
  (before == kNoCycle ? f.last_held() : cycles_[before].prev_held()) = outline;
}

void ArrangementIndex::unhold(std::uint32_t outline) {
  TracedCycle& out = cycles_[outline];
  if (out.holder() == kNoCycle) return;
  TracedCycle& f = cycles_[out.holder()];
  (out.prev_held() == kNoCycle ? f.first_held() : cycles_[out.prev_held()].next_held()) = out.next_held();
  (out.next_held() == kNoCycle ? f.last_held() : cycles_[out.next_held()].prev_held()) = out.prev_held();
  out.holder() = out.prev_held() = out.next_held() = kNoCycle;
}

void ArrangementIndex::write_region(std::uint32_t face, SketchRegion& r) const {
  // A face whose vertices are already its region's outer cycle has only its holes rewritten.
  if (cycles_[face].pooled) {
    const std::span<const SketchVertexId> outer = verts_of(face);
    r.outer.assign(outer.begin(), outer.end());
  }
  std::size_t n = 0;
  for (std::uint32_t o = cycles_[face].first_held(); o != kNoCycle; o = cycles_[o].next_held()) {
    const std::span<const SketchVertexId> hole = verts_of(o);
    if (n == r.holes.size()) r.holes.push_back({});
    r.holes[n++].assign(hole.begin(), hole.end());
  }
  r.holes.resize(n);
}

// ---- Incremental update ------------------------------------------------------------------

namespace {

/// Grows a table of marks (by vertex or cycle slot) to n, new marks clear. Its room grows by an
/// eighth at a time: the tables follow a crowded drawing's slots one at a time, and growing them
/// by doubling would leave up to their size unused.
void grow_marks(std::vector<std::uint32_t>& marks, std::size_t n) {
  if (n > marks.capacity()) marks.reserve(n + n / 8);
  marks.resize(n, 0);
}

}  // namespace

void ArrangementIndex::clear_vertex_marks() {
  if (++vertex_epoch_ == 0) {
    std::fill(vertex_mark_.begin(), vertex_mark_.end(), 0);
    vertex_epoch_ = 1;
  }
}

bool ArrangementIndex::mark(SketchVertexId v) {
  if (vertex_mark_.size() <= v.index) grow_marks(vertex_mark_, std::size_t{v.index} + 1);
  if (vertex_mark_[v.index] == vertex_epoch_) return false;
  vertex_mark_[v.index] = vertex_epoch_;
  return true;
}

void ArrangementIndex::mark_only(std::span<const SketchVertexId> vs) {
  clear_vertex_marks();
  for (const SketchVertexId v : vs) mark(v);
}

void ArrangementIndex::drop_repeats(std::vector<SketchVertexId>& vs) {
  clear_vertex_marks();
  std::size_t kept = 0;
  for (const SketchVertexId v : vs)
    if (mark(v)) vs[kept++] = v;
  vs.resize(kept);
}

void ArrangementIndex::update_regions(Sketch& sketch, const std::vector<SketchVertexId>& seeds,
                                      std::vector<std::uint32_t> old_cycles, RegionDiff& diff) {
  regions_ = &sketch.regions;
  old_cycles = cycles_through(seeds, std::move(old_cycles));
  std::vector<std::uint32_t> new_faces, new_outlines;
  retrace(seeds, old_cycles, new_faces, new_outlines);
  std::vector<std::uint32_t> old_faces, regroup;
  retire_old(old_cycles, old_faces, regroup);
  std::sort(new_faces.begin(), new_faces.end(), [&](std::uint32_t a, std::uint32_t b) { return ranked_before(a, b); });
  const std::vector<char> claimed = claim_regions(new_faces, old_faces);
  place_outlines(outlines_to_place(old_cycles, new_faces, new_outlines), regroup);
  write_regions(sketch, new_faces, old_faces, claimed, regroup, diff);
  // Runs let go are dropped once they are as many as the held ones: the pool stays within twice
  // its held size at a constant cost per settled vertex.
  if (retired_verts_ > 4096 && 2 * retired_verts_ > cycle_verts_.size()) compact_verts();
  regions_ = nullptr;
}

std::vector<std::uint32_t> ArrangementIndex::cycles_through(const std::vector<SketchVertexId>& seeds,
                                                            std::vector<std::uint32_t> given) {
  // Every cycle that changed passes through a seed: a vertex where some walk turns another way
  // now, or an end of a new edge (a cycle that ran along a split edge runs along a piece). Their
  // cycles before the change are the ones labelled on their half-edges now (new edges carry no
  // label yet) and on the removed edges. Each is taken once as it is met: a cycle passes
  // many seeds, and sorting every sighting would cost more than the walks.
  if (cycle_mark_.size() < cycles_.size()) grow_marks(cycle_mark_, cycles_.size());
  if (++cycle_epoch_ == 0) {
    std::fill(cycle_mark_.begin(), cycle_mark_.end(), 0);
    cycle_epoch_ = 1;
  }
  std::vector<std::uint32_t> old_cycles;
  auto note = [&](std::uint32_t c) {
    if (c == kNoCycle || cycle_mark_[c] == cycle_epoch_) return;
    cycle_mark_[c] = cycle_epoch_;
    old_cycles.push_back(c);
  };
  for (std::uint32_t c : given) note(c);
  for (SketchVertexId v : seeds) {
    for (const Spoke& s : edges_at(v)) {
      note(halves_[half_rank(s.edge_slot, false)].cycle);
      note(halves_[half_rank(s.edge_slot, true)].cycle);
    }
  }
  std::sort(old_cycles.begin(), old_cycles.end());
  return old_cycles;
}

void ArrangementIndex::retrace(const std::vector<SketchVertexId>& seeds, std::vector<std::uint32_t>& old_cycles,
                               std::vector<std::uint32_t>& new_faces, std::vector<std::uint32_t>& new_outlines) {
  if (++epoch_ == 0) {
    for (std::size_t i = 0; i < halves_.size(); ++i) halves_[i].seen = 0;
    epoch_ = 1;
  }
  // Trace every cycle through the seeds. Most of those around a seed vertex are walked again
  // unchanged (only the wedges next to new edges changed): such a cycle keeps its record, its
  // region and its place in the grid.
  std::vector<std::uint32_t> kept;
  for (SketchVertexId v : seeds) {
    for (const Spoke& s : edges_at(v)) {
      if (halves_[half_rank(s.edge_slot, s.reversed)].seen == epoch_) continue;
      Raw& raw = trace_raw(v, s.to);
      if (const std::uint32_t same = unchanged_cycle(raw); same != kNoCycle) {
        kept.push_back(same);
        continue;
      }
      const std::uint32_t c = settle(raw);
      if (c == kNoCycle) continue;
      (cycles_[c].area > 0.0 ? new_faces : new_outlines).push_back(c);
    }
  }
  std::sort(kept.begin(), kept.end());
  std::erase_if(old_cycles, [&](std::uint32_t c) { return std::binary_search(kept.begin(), kept.end(), c); });
}

void ArrangementIndex::retire_old(const std::vector<std::uint32_t>& old_cycles, std::vector<std::uint32_t>& old_faces,
                                  std::vector<std::uint32_t>& regroup) {
  // Nothing is settled from here on: the records and vertices of retired cycles stay readable
  // until the end of the update.
  for (std::uint32_t c : old_cycles) {
    TracedCycle& cy = cycles_[c];
    unregister_cycle(c);
    list_remove(cy.area > 0.0 ? faces_ : outlines_, c);
    retire_cycle(c);
    if (cy.area > 0.0) old_faces.push_back(c);
  }
  // A gone outline leaves the face that held it.
  for (std::uint32_t c : old_cycles) {
    if (!(cycles_[c].area < 0.0)) continue;
    const std::uint32_t h = cycles_[c].holder();
    if (h != kNoCycle && cycles_[h].live) {
      unhold(c);
      regroup.push_back(h);
    }
  }
}

bool ArrangementIndex::ranked_before(std::uint32_t a, std::uint32_t b) const {
  return cycles_[a].rank < cycles_[b].rank;
}

std::vector<char> ArrangementIndex::claim_regions(const std::vector<std::uint32_t>& new_faces,
                                                  std::vector<std::uint32_t>& old_faces) {
  // Keys: each new face takes the first unclaimed old region (in slot order) whose outer cycle
  // is the same, rotated; the others are inserted in trace order.
  std::sort(old_faces.begin(), old_faces.end(),
            [&](std::uint32_t a, std::uint32_t b) { return cycles_[a].region < cycles_[b].region; });
  // (length, smallest vertex, position in old_faces), sorted: a flat multimap.
  std::vector<std::tuple<std::size_t, SketchVertexId, std::size_t>> by_shape;
  by_shape.reserve(old_faces.size());
  for (std::size_t i = 0; i < old_faces.size(); ++i) {
    by_shape.emplace_back(cycles_[old_faces[i]].vert_count, low_of(old_faces[i]), i);
  }
  std::sort(by_shape.begin(), by_shape.end());
  std::vector<char> claimed(old_faces.size(), 0);
  for (std::uint32_t f : new_faces) {
    const std::size_t len = cycles_[f].vert_count;
    const SketchVertexId low = low_of(f);
    for (auto it = std::lower_bound(by_shape.begin(), by_shape.end(), std::make_tuple(len, low, std::size_t{0}));
         it != by_shape.end() && std::get<0>(*it) == len && std::get<1>(*it) == low; ++it) {
      const std::size_t i = std::get<2>(*it);
      if (!claimed[i] && trace::same_cycle_rotated(verts_of(old_faces[i]), verts_of(f))) {
        claimed[i] = 1;
        cycles_[f].region = cycles_[old_faces[i]].region;
        break;
      }
    }
  }
  return claimed;
}

std::vector<std::uint32_t> ArrangementIndex::outlines_to_place(const std::vector<std::uint32_t>& old_cycles,
                                                               const std::vector<std::uint32_t>& new_faces,
                                                               const std::vector<std::uint32_t>& new_outlines) {
  // The new outlines, those whose face changed, and those a new face may now hold.
  std::vector<std::uint32_t> replace = new_outlines;
  for (std::uint32_t c : old_cycles) {
    if (!(cycles_[c].area > 0.0)) continue;
    for (std::uint32_t o = cycles_[c].first_held(); o != kNoCycle; o = cycles_[o].next_held()) {
      if (cycles_[o].live) replace.push_back(o);
    }
  }
  auto may_hold = [&](std::uint32_t o) {
    const TracedCycle& out = cycles_[o];
    const Point3& probe = vertex_pos_[cycle_verts_[out.first_vert].index];
    const double pu = axes_.first.dot(probe.to_vec()), pv = axes_.second.dot(probe.to_vec());
    for (std::uint32_t f : new_faces) {
      const TracedCycle& face = cycles_[f];
      if (face.area > std::abs(out.area) && trace::box_holds(face.lo_u, face.hi_u, face.lo_v, face.hi_v, pu, pv)) {
        return true;
      }
    }
    return false;
  };
  for (std::uint32_t f : new_faces) {
    // A face no larger than every outline holds none (and a face that holds an outline finds it
    // under its own cells).
    if (!(cycles_[f].area > smallest_outline_)) continue;
    // Outlines filed in the cells of the new face's box; reading every outline is cheaper
    // when the box covers more cells than there are outlines.
    const bool walked = face_cells(cycles_[f], outlines_.size() + 16, [&](std::uint64_t key) {
      auto it = cycle_cells_.find(key);
      if (it == cycle_cells_.end()) return;
      for (std::uint32_t o : it->second.probes) {
        if (may_hold(o)) replace.push_back(o);
      }
    });
    if (!walked) {
      for (std::uint32_t o : outlines_) {
        if (may_hold(o)) replace.push_back(o);
      }
    }
  }
  std::sort(replace.begin(), replace.end());
  replace.erase(std::unique(replace.begin(), replace.end()), replace.end());
  return replace;
}

void ArrangementIndex::place_outlines(const std::vector<std::uint32_t>& replace, std::vector<std::uint32_t>& regroup) {
  for (std::uint32_t o : replace) {
    const std::uint32_t was = cycles_[o].holder();
    if (was != kNoCycle && cycles_[was].live) {
      unhold(o);
      regroup.push_back(was);
    }
    const std::uint32_t now = holder_of(o);
    hold(now, o);
    if (now != kNoCycle) regroup.push_back(now);
  }
}

void ArrangementIndex::write_regions(Sketch& sketch, const std::vector<std::uint32_t>& new_faces,
                                     const std::vector<std::uint32_t>& old_faces, const std::vector<char>& claimed,
                                     std::vector<std::uint32_t>& regroup, RegionDiff& diff) {
  // Regions, in the order the full recompute writes them. A face keeping its key is written in
  // place; a new one takes the room of a record removed earlier.
  for (std::uint32_t f : new_faces) {
    if (cycles_[f].region.is_null()) {
      SketchRegion r;
      if (!spare_regions_.empty()) {
        r = std::move(spare_regions_.back());
        spare_regions_.pop_back();
      }
      write_region(f, r);
      cycles_[f].region = sketch.regions.insert(std::move(r));
      diff.regions_added.push_back(cycles_[f].region);
    } else {
      write_region(f, sketch.regions.at_mut(cycles_[f].region));
    }
    unpool(f);
  }
  for (std::size_t i = 0; i < old_faces.size(); ++i) {
    if (claimed[i]) continue;
    std::optional<SketchRegion> gone = sketch.regions.remove(cycles_[old_faces[i]].region);
    if (gone && spare_regions_.size() < kSpareRegions) spare_regions_.push_back(std::move(*gone));
    diff.regions_removed.push_back(cycles_[old_faces[i]].region);
  }
  // Faces whose holes changed without the face itself.
  std::sort(regroup.begin(), regroup.end());
  regroup.erase(std::unique(regroup.begin(), regroup.end()), regroup.end());
  auto ranked = [&](std::uint32_t a, std::uint32_t b) { return ranked_before(a, b); };
  for (std::uint32_t f : regroup) {
    if (!cycles_[f].live || std::binary_search(new_faces.begin(), new_faces.end(), f, ranked)) continue;
    write_region(f, sketch.regions.at_mut(cycles_[f].region));
  }
}

// ---- Building ----------------------------------------------------------------------------

std::shared_ptr<ArrangementIndex> ArrangementIndex::build(const Sketch& sketch) {
  auto ix = std::make_shared<ArrangementIndex>();
  ix->regions_ = &sketch.regions;
  ix->plane_ = sketch.plane;
  ix->frame_ = PlaneFrame::of(sketch.plane);
  ix->axes_ = geom2d::plane_axes(sketch.plane.normal);
  ix->vertex_pos_.resize(sketch.vertices.slot_capacity());
  ix->spoke_runs_.resize(sketch.vertices.slot_capacity());
  for (const auto& [key, v] : sketch.vertices) {
    ix->vertex_pos_[key.index] = v.position;
    ix->spoke_runs_[key.index].vertex = key;
  }
  ix->change_.resize(sketch.vertices.slot_capacity());
  ix->change_seen_.resize(sketch.vertices.slot_capacity(), 0);
  ix->halves_.assign(2 * sketch.edges.slot_capacity(), HalfEdgeState{});
  ix->edge_verts_.resize(sketch.edges.slot_capacity());
  ix->edge_island_.assign(sketch.edges.slot_capacity(), SketchIslandId{});
  ix->edge_line_.assign(sketch.edges.slot_capacity(), kNoLine);
  for (const auto& [key, e] : sketch.edges) {
    const Vec2 a = ix->frame_.project(sketch.vertices.at(e.from).position);
    const Vec2 b = ix->frame_.project(sketch.vertices.at(e.to).position);
    ix->edge_verts_[key.index] = {e.from.index, e.to.index};
    // Each edge a line of its own, filed by `regrid`.
    const std::uint32_t line = ix->new_line(a, b);
    ix->lines_[line].pieces.push_back(LinePiece{0.0, 1.0, key});
    ix->lines_[line].live = 1;
    ix->lines_[line].filed = true;
    ix->edge_line_[key.index] = line;
    ix->add_spoke(e.from, a, e.to, b, key);
    ix->add_spoke(e.to, b, e.from, a, key);
  }
  ix->regrid(sketch);

  // Every cycle, traced in half-edge order as the full recompute does.
  ix->epoch_ = 1;
  for (const auto& [key, e] : sketch.edges) {
    for (bool rev : {false, true}) {
      if (ix->halves_[half_rank(key, rev)].seen == ix->epoch_) continue;
      (void)ix->settle(ix->trace_raw(rev ? e.to : e.from, (rev ? e.from : e.to).index));
    }
  }

  // Faces are the stored regions; holes the stored hole cycles. Anything else means the stored
  // regions are not what the trace gives, and the index cannot stand for them.
  if (ix->faces_.size() != sketch.regions.size()) return nullptr;
  std::map<std::pair<std::size_t, SketchVertexId>, std::vector<SketchRegionId>> by_first;
  for (const auto& [key, r] : sketch.regions) {
    if (r.outer.empty()) return nullptr;
    by_first[{r.outer.size(), r.outer.front()}].push_back(key);
  }
  std::map<SketchVertexId, std::vector<std::uint32_t>> outline_at;
  for (std::uint32_t o : ix->outlines_) outline_at[ix->verts_of(o).front()].push_back(o);
  std::vector<char> used(sketch.regions.slot_capacity(), 0);
  for (std::uint32_t f : ix->faces_) {
    TracedCycle& face = ix->cycles_[f];
    const std::span<const SketchVertexId> verts = ix->verts_of(f);
    auto it = by_first.find({verts.size(), verts.front()});
    if (it == by_first.end()) return nullptr;
    for (SketchRegionId k : it->second) {
      if (!used[k.index] && std::ranges::equal(sketch.regions.at(k).outer, verts)) {
        used[k.index] = 1;
        face.region = k;
        break;
      }
    }
    if (face.region.is_null()) return nullptr;
    ix->unpool(f);
    std::vector<std::uint32_t> held;
    for (const auto& hole : sketch.regions.at(face.region).holes) {
      if (hole.empty()) return nullptr;
      auto at = outline_at.find(hole.front());
      if (at == outline_at.end()) return nullptr;
      std::uint32_t found = kNoCycle;
      for (std::uint32_t o : at->second) {
        if (ix->cycles_[o].holder() == kNoCycle && std::ranges::equal(ix->verts_of(o), hole)) found = o;
      }
      if (found == kNoCycle) return nullptr;
      ix->cycles_[found].holder() = f;
      held.push_back(found);
    }
    std::sort(held.begin(), held.end(),
              [&](std::uint32_t a, std::uint32_t b) { return ix->cycles_[a].rank < ix->cycles_[b].rank; });
    for (std::uint32_t o : held) ix->hold(f, o);
  }
  for (const auto& [key, isl] : sketch.islands) {
    for (SketchEdgeId e : isl.edges) {
      if (!sketch.edges.contains(e)) return nullptr;
      ix->edge_island_[e.index] = key;
    }
  }
  ix->compact_verts();
  ix->regions_ = nullptr;
  ix->stamp(sketch);
  return ix;
}

}  // namespace zuv::kernel
