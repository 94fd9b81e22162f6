// The edge grid of the arrangement index: cells of squares that split where lines crowd, the
// lines that edges are filed along, and the look-up of vertices by position.
#include "kernel/sketch/arrangement_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace zuv::kernel {

namespace {

// A line passing more cells than this goes to the list every query reads.
constexpr std::size_t kMaxCellsPerEdge = 256;
// How far the ends of an edge filed along a line may lie off it: a crossing lies on the line to
// within rounding, and a vertex it snaps to within the point tolerance of it.
constexpr double kLineWidth = 4.0 * tol::POINT_MERGE;
// A line takes no more edges than this: each one put in moves those after it along its list.
constexpr std::size_t kMaxLinePieces = 1024;
// A leaf holding more live edges than this splits, down to squares this many point tolerances wide.
constexpr std::size_t kSquareSplitAt = 24;
constexpr double kSmallestSquare = 256.0 * tol::POINT_MERGE;
// How near one point lines must all pass for a leaf to keep them unsplit: lines through one
// vertex lie within the point tolerance of it, and the point worked out from two of them within
// a few times that of the others.
constexpr double kPencilWidth = 2.0 * kLineWidth;

/// How far an edge is grown when filed in the grid.
double edge_margin(Vec2 a, Vec2 b) { return 1e-8 * (1.0 + std::max(std::abs(b.x - a.x), std::abs(b.y - a.y))); }

}  // namespace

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

// Both tables are used from the cycle pool's and the update's files too.
template class ArrangementIndex::CellTable<ArrangementIndex::EdgeCell>;
template class ArrangementIndex::CellTable<ArrangementIndex::CycleCell>;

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
  if (!quarters_part_lines(q) || lines_share_a_point(q)) {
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

bool ArrangementIndex::lines_share_a_point(std::uint32_t q) const {
  const EdgeSquare& sq = squares_[q];
  const std::uint32_t* list = square_entries_.data(sq.first);
  const auto direction = [&](std::uint32_t x) {
    return Vec2{lines_[x].b.x - lines_[x].a.x, lines_[x].b.y - lines_[x].a.y};
  };
  const auto cross = [](Vec2 p, Vec2 r) { return p.x * r.y - p.y * r.x; };
  // The point where the first line meets the one at the widest angle to it (the best placed).
  const Vec2 d0 = direction(list[0]);
  const double len0 = std::hypot(d0.x, d0.y);
  double widest = 0.0;
  std::uint32_t other = kNoLine;
  for (std::uint32_t i = 1; i < sq.count; ++i) {
    const Vec2 d = direction(list[i]);
    const double sine = std::abs(cross(d0, d)) / (len0 * std::hypot(d.x, d.y));
    if (sine > widest) {
      widest = sine;
      other = list[i];
    }
  }
  // Lines all parallel (or not numbers) meet nowhere.
  if (!(widest > 1e-12)) return false;
  const Vec2 a0 = lines_[list[0]].a, a1 = lines_[other].a, d1 = direction(other);
  const double t = cross(Vec2{a1.x - a0.x, a1.y - a0.y}, d1) / cross(d0, d1);
  const Vec2 p{a0.x + t * d0.x, a0.y + t * d0.y};
  for (std::uint32_t i = 0; i < sq.count; ++i) {
    const Vec2 a = lines_[list[i]].a, d = direction(list[i]);
    if (!(std::abs(cross(d, Vec2{p.x - a.x, p.y - a.y})) <= kPencilWidth * std::hypot(d.x, d.y))) return false;
  }
  return true;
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
    if (run.doubled != 0) {
      doubled_changed_ = true;
      if (reaches_twice({list, run.count}, static_cast<std::size_t>(at - list), at->to, at->angle)) --run.doubled;
    }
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

}  // namespace zuv::kernel
