// Ear clipping. Each pass takes the first ear counted from the ring's start. Rather than
// rescanning every vertex per pass, a vertex that failed keeps a witness (the reason it failed:
// its own corner, a blocking point or a crossing edge); it is only retested once that witness may
// have changed. The witnesses only go stale through removals, so the chosen ears are the same
// as a full rescan would choose, at a small fraction of the cost.
#include "tessellate/ear_clip.hpp"

#include "tessellate/monotone.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace zuv::tessellate {

namespace {

/// A vertex less than about 1e-9 above the chord of its neighbours counts as reflex; on chords
/// shorter than a centimetre, less than 1e-7 of the chord's length (an absolute slack would make
/// every vertex of a fine sub-millimetre circle reflex).
constexpr double kReflexSlack = 5e-10;
constexpr double kReflexSlackRel = 5e-8;

double reflex_slack(double chord) { return chord * std::min(kReflexSlack, kReflexSlackRel * chord); }
/// Relative slack of the ear-area bound against the area still to cover.
constexpr double kAreaSlack = 1e-9;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

std::uint32_t axis_cell(double offset, double scale, std::uint32_t count) {
  const double x = offset * scale;
  if (!(x > 0.0)) return 0;
  if (!(x < static_cast<double>(count))) return count - 1;
  return std::min(static_cast<std::uint32_t>(std::floor(x)), count - 1);
}

double dist(const RingVertex& a, const RingVertex& b) { return std::hypot(b.u - a.u, b.v - a.v); }

/// Twice the signed area of (s, t, x), computed, and a bound on its rounding error: each factor's
/// difference is rounded once, each product once and the difference once, which stays within
/// 3.4e-16 of |first product| + |second product|; 1e-15 of that sum leaves room to spare.
struct Orient {
  double det;
  double err;
};
Orient orient(const RingVertex& s, const RingVertex& t, const RingVertex& x) {
  const double first = (t.u - s.u) * (x.v - s.v);
  const double second = (t.v - s.v) * (x.u - s.u);
  return {first - second, 1e-15 * (std::fabs(first) + std::fabs(second))};
}

/// Length of s–t when it is far from overflow and underflow (within a few units in the last place,
/// whose effect the callers allow for), otherwise NaN.
double plain_length(const RingVertex& s, const RingVertex& t) {
  const double du = t.u - s.u, dv = t.v - s.v;
  const double len = std::sqrt(du * du + dv * dv);
  return len > 1e-140 && len < 1e140 ? len : std::numeric_limits<double>::quiet_NaN();
}

/// x lies left of the line s→t, whose length is `len`, at a distance of more than `reach`, in
/// exact arithmetic on the coordinates as stored: the computed determinant less its error bound
/// still exceeds the reach times the length rounded up. False for a NaN length.
bool far_left(const RingVertex& s, const RingVertex& t, double len, const RingVertex& x, double reach) {
  const Orient o = orient(s, t, x);
  return o.det - o.err > reach * len * (1.0 + 1e-12);
}

class SubRingClipper {
 public:
  /// Clips the sub-ring `scratch.idx`, pushing the sub-rings a split leaves onto `scratch.stack`;
  /// every other buffer of `scratch` it sets up itself.
  SubRingClipper(std::span<const RingVertex> ring, EarClipScratch& scratch, std::vector<Triangle>& out,
                 std::uint64_t& split_work)
      : ring_(ring),
        idx_(scratch.idx),
        out_(out),
        stack_(scratch.stack),
        split_work_(split_work),
        prv_(scratch.prv),
        nxt_(scratch.nxt),
        alive_(scratch.alive),
        reflex_(scratch.reflex),
        dirty_(scratch.dirty),
        deps_(scratch.deps),
        heap_(scratch.heap) {}

  /// False when a corner of non-zero area was left uncovered (straight corners are no loss).
  [[nodiscard]] bool run();

 private:
  const RingVertex& pt(std::uint32_t pos) const { return ring_[idx_[pos]]; }
  double corner_area(std::uint32_t pos) const { return signed_area(pt(prv_[pos]), pt(pos), pt(nxt_[pos])); }
  bool compute_reflex(std::uint32_t pos) const {
    return corner_area(pos) <= reflex_slack(dist(pt(prv_[pos]), pt(nxt_[pos])));
  }
  void mark_dirty(std::uint32_t pos) {
    if (alive_[pos] && !dirty_[pos]) {
      dirty_[pos] = 1;
      heap_.push_back(pos);
      std::push_heap(heap_.begin(), heap_.end(), std::greater<>{});
    }
  }
  void wake_dependents(std::uint32_t pos) {
    for (std::uint32_t d : deps_[pos]) mark_dirty(d);
    deps_[pos].clear();
  }
  void emit(std::uint32_t a, std::uint32_t b, std::uint32_t c) { out_.push_back({idx_[a], idx_[b], idx_[c]}); }
  void remove(std::uint32_t pos);
  template <class F>
  void for_edge_cells(std::uint32_t q, F&& f);
  void file_edge(std::uint32_t q);
  void unfile_edge(std::uint32_t q);
  /// The first ring edge from the head, in ring order, properly crossing a–c (not touching p,
  /// pos or n); kNone when there is none.
  std::uint32_t crossing_edge(std::uint32_t p, std::uint32_t pos, std::uint32_t n) const;
  bool is_ear(std::uint32_t pos, double eps);
  /// Whether the ring as given is strictly convex and winds once, in exact arithmetic.
  bool certified_convex();
  /// On a certified convex ring: no other live vertex can block the ear (p, pos, n) nor any
  /// live edge cross its diagonal. False means only that the full test must decide.
  bool clear_of_rest(std::uint32_t p, std::uint32_t pos, std::uint32_t n) const;
  /// Builds what a convex ring put off (the reflex flags and the grids), as they would stand had
  /// they been kept all along.
  void catch_up();
  std::optional<std::uint32_t> first_ear(double eps);
  bool try_split();
  bool rest_is_convex() const;
  [[nodiscard]] bool emit_fan();

  std::span<const RingVertex> ring_;
  const std::vector<std::uint32_t>& idx_;
  std::vector<Triangle>& out_;
  std::vector<std::vector<std::uint32_t>>& stack_;
  std::uint64_t& split_work_;  ///< what the diagonal search may still spend, for the whole ring

  std::vector<std::uint32_t>&prv_, &nxt_;
  std::vector<std::uint8_t>&alive_, &reflex_, &dirty_;
  std::vector<std::vector<std::uint32_t>>& deps_;
  /// Dirty positions, a min-heap on position (std::push_heap / std::pop_heap with greater).
  std::vector<std::uint32_t>& heap_;
  std::optional<RingGrid> grid_;
  /// The live ring edges (named by their first position) in the cells of their boxes, over the
  /// same cells as `grid_`; kept while `grid_` is.
  std::optional<RingGrid> edge_grid_;
  std::uint32_t head_ = 0;
  std::uint32_t count_ = 0;
  /// The sub-ring is strictly convex (see certified_convex); removals keep it so.
  bool convex_ = false;
  /// A convex ring keeps neither its reflex flags nor its grids until its first full ear test,
  /// which only they serve.
  bool deferred_ = false;
  /// Width plus height of the sub-ring's bounds: every distance between its points is less.
  double extent_ = 0.0;
  /// Every live vertex before this one in ring order from the head has a corner of non-zero
  /// area (kNone: every live vertex has), so the search for a straight corner resumes here.
  std::uint32_t straight_from_ = 0;
  /// Order from the head: positions never move and the ring only loses vertices, so it is
  /// position order counted cyclically from the head.
  std::uint32_t rank(std::uint32_t q) const {
    const auto total = static_cast<std::uint32_t>(idx_.size());
    return (q + total - head_) % total;
  }
  /// A vertex whose corner changed: the straight-corner search must look at it again.
  void recheck_straight(std::uint32_t q) {
    if (straight_from_ == kNone || rank(q) < rank(straight_from_)) straight_from_ = q;
  }
  /// The first vertex from the head with a corner of zero area, or kNone.
  std::uint32_t first_straight();
};

template <class F>
void SubRingClipper::for_edge_cells(std::uint32_t q, F&& f) {
  const RingVertex& a = pt(q);
  const RingVertex& b = pt(nxt_[q]);
  const std::uint32_t c0 = edge_grid_->column_of(std::min(a.u, b.u)), c1 = edge_grid_->column_of(std::max(a.u, b.u));
  const std::uint32_t r0 = edge_grid_->row_of(std::min(a.v, b.v)), r1 = edge_grid_->row_of(std::max(a.v, b.v));
  for (std::uint32_t r = r0; r <= r1; ++r) {
    for (std::uint32_t c = c0; c <= c1; ++c) f(edge_grid_->cells[c + std::size_t{r} * edge_grid_->columns]);
  }
}

void SubRingClipper::file_edge(std::uint32_t q) {
  for_edge_cells(q, [&](std::vector<std::uint32_t>& cell) { cell.push_back(q); });
}

void SubRingClipper::unfile_edge(std::uint32_t q) {
  for_edge_cells(q, [&](std::vector<std::uint32_t>& cell) {
    if (auto it = std::find(cell.begin(), cell.end(), q); it != cell.end()) {
      *it = cell.back();
      cell.pop_back();
    }
  });
}

std::uint32_t SubRingClipper::crossing_edge(std::uint32_t p, std::uint32_t pos, std::uint32_t n) const {
  const RingVertex& a = pt(p);
  const RingVertex& c = pt(n);
  const double lo_u = std::min(a.u, c.u), hi_u = std::max(a.u, c.u);
  const double lo_v = std::min(a.v, c.v), hi_v = std::max(a.v, c.v);
  auto crosses = [&](std::uint32_t q) {
    const std::uint32_t r = nxt_[q];
    if (q == p || q == pos || q == n || r == p || r == pos || r == n) return false;
    const RingVertex& e0 = pt(q);
    const RingVertex& e1 = pt(r);
    if (std::max(e0.u, e1.u) < lo_u || std::min(e0.u, e1.u) > hi_u || std::max(e0.v, e1.v) < lo_v ||
        std::min(e0.v, e1.v) > hi_v) {
      return false;
    }
    return segments_intersect_2d(a, c, e0, e1);
  };
  if (!edge_grid_) {
    std::uint32_t q = head_;
    for (std::uint32_t k = 0; k < count_; ++k, q = nxt_[q]) {
      if (crosses(q)) return q;
    }
    return kNone;
  }
  std::uint32_t first = kNone;
  const std::uint32_t c0 = edge_grid_->column_of(lo_u), c1 = edge_grid_->column_of(hi_u);
  const std::uint32_t r0 = edge_grid_->row_of(lo_v), r1 = edge_grid_->row_of(hi_v);
  for (std::uint32_t r = r0; r <= r1; ++r) {
    for (std::uint32_t col = c0; col <= c1; ++col) {
      for (std::uint32_t q : edge_grid_->cells[col + std::size_t{r} * edge_grid_->columns]) {
        if ((first == kNone || rank(q) < rank(first)) && crosses(q)) first = q;
      }
    }
  }
  return first;
}

void SubRingClipper::remove(std::uint32_t pos) {
  const std::uint32_t p = prv_[pos];
  const std::uint32_t n = nxt_[pos];
  if (edge_grid_) {
    unfile_edge(p);
    unfile_edge(pos);
  }
  nxt_[p] = n;
  prv_[n] = p;
  if (edge_grid_) file_edge(p);
  alive_[pos] = 0;
  --count_;
  if (head_ == pos) head_ = n;
  reflex_[pos] = 0;
  if (grid_) grid_->remove(pos, pt(pos).u, pt(pos).v);
  if (!deferred_) {
    reflex_[p] = compute_reflex(p);
    reflex_[n] = compute_reflex(n);
  }
  recheck_straight(p);
  recheck_straight(n);
  wake_dependents(pos);
  wake_dependents(p);
  wake_dependents(n);
  mark_dirty(p);
  mark_dirty(n);
}

bool SubRingClipper::is_ear(std::uint32_t pos, double eps) {
  const std::uint32_t p = prv_[pos];
  const std::uint32_t n = nxt_[pos];
  const RingVertex& a = pt(p);
  const RingVertex& b = pt(pos);
  const RingVertex& c = pt(n);
  const double area = signed_area(a, b, c);
  if (!(area > 0.0 && area <= eps)) return false;  // depends on the neighbours alone

  if (convex_ && clear_of_rest(p, pos, n)) return true;
  if (deferred_) catch_up();

  const bool thin = area <= reflex_slack(dist(a, c));
  auto blocks = [&](std::uint32_t q, bool inside_test) {
    if (q == p || q == pos || q == n) return false;
    const RingVertex& x = pt(q);
    if (point_on_segment_2d(a, c, x) || point_on_segment_2d(a, b, x) || point_on_segment_2d(b, c, x)) return true;
    return inside_test && point_in_triangle_2d(a, b, c, x);
  };
  std::uint32_t witness = kNone;
  // A thin corner tests every point for lying inside, a wider one only the reflex points.
  if (grid_) {
    // Reach of the on-segment test around each side (see point_on_segment_2d).
    double g = 0.0;
    for (double s : {dist(a, b), dist(b, c), dist(c, a)}) g = std::max(g, std::min((s + 1.0) * 1e-12 / s, 1e-7 * s));
    g = std::max(g, 1e-9 * std::min(1.0, std::max({dist(a, b), dist(b, c), dist(c, a)})));
    const double lo_u = std::min({a.u, b.u, c.u}) - g - grid_->min_u;
    const double hi_u = std::max({a.u, b.u, c.u}) + g - grid_->min_u;
    const double lo_v = std::min({a.v, b.v, c.v}) - g - grid_->min_v;
    const double hi_v = std::max({a.v, b.v, c.v}) + g - grid_->min_v;
    const std::uint32_t c0 = axis_cell(lo_u, grid_->su, grid_->columns);
    const std::uint32_t c1 = axis_cell(hi_u, grid_->su, grid_->columns);
    const std::uint32_t r0 = axis_cell(lo_v, grid_->sv, grid_->rows);
    const std::uint32_t r1 = axis_cell(hi_v, grid_->sv, grid_->rows);
    for (std::uint32_t r = r0; r <= r1 && witness == kNone; ++r) {
      for (std::uint32_t col = c0; col <= c1 && witness == kNone; ++col) {
        for (std::uint32_t q : grid_->cells[col + std::size_t{r} * grid_->columns]) {
          if (blocks(q, thin || reflex_[q] != 0)) {
            witness = q;
            break;
          }
        }
      }
    }
  } else {
    std::uint32_t q = head_;
    for (std::uint32_t k = 0; k < count_; ++k, q = nxt_[q]) {
      if (blocks(q, thin || reflex_[q] != 0)) {
        witness = q;
        break;
      }
    }
  }
  if (witness != kNone) {
    deps_[witness].push_back(pos);
    return false;
  }

  // A ring edge that crosses the diagonal.
  if (const std::uint32_t q = crossing_edge(p, pos, n); q != kNone) {
    deps_[q].push_back(pos);
    deps_[nxt_[q]].push_back(pos);
    return false;
  }
  return true;
}

std::optional<std::uint32_t> SubRingClipper::first_ear(double eps) {
  while (!heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), std::greater<>{});
    const std::uint32_t k = heap_.back();
    heap_.pop_back();
    if (!alive_[k] || !dirty_[k]) continue;
    dirty_[k] = 0;
    if (is_ear(k, eps)) return k;
  }
  return std::nullopt;
}

bool SubRingClipper::try_split() {
  std::vector<std::uint32_t> pos;
  pos.reserve(count_);
  for (std::uint32_t k = 0, q = head_; k < count_; ++k, q = nxt_[q]) pos.push_back(q);
  const std::size_t n = pos.size();
  std::vector<std::uint32_t> r1, r2;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;
      // Each candidate costs two passes over the ring; the search is cubic, so it stops once
      // the shared budget is spent and the caller finishes with a fan or the sweep.
      if (split_work_ < 2 * n) {
        split_work_ = 0;
        return false;
      }
      split_work_ -= 2 * n;
      const RingVertex& a = pt(pos[i]);
      const RingVertex& b = pt(pos[j]);
      if (a.u == b.u && a.v == b.v) continue;
      bool bad = false;
      for (std::size_t k = 0; k < n && !bad; ++k) {
        if (k != i && k != j && point_on_segment_2d(a, b, pt(pos[k]))) bad = true;
      }
      for (std::size_t k = 0; k < n && !bad; ++k) {
        const std::size_t k1 = (k + 1) % n;
        if (k == i || k == j || k1 == i || k1 == j) continue;
        if (segments_intersect_2d(a, b, pt(pos[k]), pt(pos[k1]))) bad = true;
      }
      if (bad) continue;
      r1.clear();
      r2.clear();
      for (std::size_t k = i; k <= j; ++k) r1.push_back(idx_[pos[k]]);
      for (std::size_t k = j; k < n; ++k) r2.push_back(idx_[pos[k]]);
      for (std::size_t k = 0; k <= i; ++k) r2.push_back(idx_[pos[k]]);
      if (!(ring_area_2d(ring_, r1) > 0.0) || !(ring_area_2d(ring_, r2) > 0.0)) continue;
      const RingVertex m{0.0, 0.0, 0.0, (a.u + b.u) * 0.5, (a.v + b.v) * 0.5};
      bool inside = false;
      for (std::size_t k = 0; k < n; ++k) {
        const RingVertex& q = pt(pos[k]);
        const RingVertex& r = pt(pos[(k + 1) % n]);
        if ((r.v > m.v) != (q.v > m.v) && m.u < q.u + (m.v - q.v) * (r.u - q.u) / (r.v - q.v)) inside = !inside;
      }
      if (!inside) continue;
      stack_.push_back(std::move(r1));
      stack_.push_back(std::move(r2));
      return true;
    }
  }
  return false;
}

bool SubRingClipper::run() {
  const std::uint32_t n = static_cast<std::uint32_t>(idx_.size());
  if (n < 3) return true;
  if (n == 3) {
    const double area = signed_area(pt(0), pt(1), pt(2));
    if (area > 0.0) emit(0, 1, 2);
    return area >= 0.0;
  }
  const double total0 = ring_area_2d(ring_, idx_);
  double total = total0;
  std::uint64_t budget = std::uint64_t{n} + std::uint64_t{n} * n;
  prv_.resize(n);
  nxt_.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    prv_[i] = (i + n - 1) % n;
    nxt_[i] = (i + 1) % n;
  }
  alive_.assign(n, 1);
  dirty_.assign(n, 0);
  reflex_.assign(n, 0);
  if (deps_.size() < n) deps_.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) deps_[i].clear();
  heap_.clear();
  count_ = n;
  convex_ = certified_convex();
  deferred_ = true;
  if (!convex_) catch_up();
  for (std::uint32_t i = 0; i < n; ++i) mark_dirty(i);

  while (count_ > 3) {
    if (budget < 2) return false;
    --budget;
    const double eps = std::fabs(total0) * kAreaSlack + total;
    if (auto ear = first_ear(eps)) {
      const double a = corner_area(*ear);
      emit(prv_[*ear], *ear, nxt_[*ear]);
      remove(*ear);
      total -= a;
      continue;
    }
    // No ear: drop the first straight vertex, split along a diagonal, or close the rest by sweep.
    if (const std::uint32_t q = first_straight(); q != kNone) {
      remove(q);
      continue;
    }
    if (try_split()) return true;
    if (rest_is_convex()) return emit_fan();
    // No ear under the tolerances (a ring too fine or too nearly touching itself for them): the
    // sweep closes the rest in O(n log n).
    std::vector<std::uint32_t> rest;
    rest.reserve(count_);
    for (std::uint32_t k = 0, q = head_; k < count_; ++k, q = nxt_[q]) rest.push_back(idx_[q]);
    if (!(ring_area_2d(ring_, rest) > 0.0)) return false;
    monotone_triangulate(ring_, rest, out_);
    return true;
  }
  const std::uint32_t a = head_, b = nxt_[a], c = nxt_[b];
  const double area = signed_area(pt(a), pt(b), pt(c));
  if (area > 0.0 && area <= std::fabs(total0) * kAreaSlack + total) {
    emit(a, b, c);
    return true;
  }
  return area == 0.0;
}

std::uint32_t SubRingClipper::first_straight() {
  // Only the two neighbours of a removed vertex change their corners, so the vertices the last
  // search passed stay non-straight unless a removal marked them again: each search goes on from
  // there instead of the head, and dropping every straight vertex of a ring costs linear time.
  std::uint32_t q = straight_from_;
  while (q != kNone && corner_area(q) != 0.0) {
    q = nxt_[q];
    if (q == head_) q = kNone;
  }
  straight_from_ = q;
  return q;
}

void SubRingClipper::catch_up() {
  deferred_ = false;
  const auto n = static_cast<std::uint32_t>(idx_.size());
  for (std::uint32_t i = 0; i < n; ++i) reflex_[i] = alive_[i] ? compute_reflex(i) : 0;
  if (n < 16) return;
  std::vector<std::uint32_t> ids(n);
  for (std::uint32_t i = 0; i < n; ++i) ids[i] = i;
  // The grid's cells are sized for every position of the sub-ring, removed or not, so a query
  // covers the same cells as on a grid kept from the start; the removed leave it again.
  grid_ = RingGrid::build(ring_, idx_, ids);
  edge_grid_ = *grid_;
  for (auto& cell : edge_grid_->cells) cell.clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    if (alive_[i]) {
      file_edge(i);
    } else {
      grid_->remove(i, pt(i).u, pt(i).v);
    }
  }
}

bool SubRingClipper::certified_convex() {
  const auto n = static_cast<std::uint32_t>(idx_.size());
  double lo_u = std::numeric_limits<double>::infinity(), lo_v = lo_u;
  double hi_u = -lo_u, hi_v = -lo_u;
  // Every corner turns left by a determinant larger than its rounding error, so each turn lies
  // strictly between 0 and 180 degrees. The edge directions then turn the same way throughout,
  // by less than half a turn per step, and cross from the lower half-plane (v < 0, or v = 0
  // pointing to −u) into the upper one once per revolution: the signs of the rounded
  // differences are exact, so counting those crossings counts the revolutions. One revolution
  // with only left turns is a strictly convex, simple polygon.
  std::uint32_t revolutions = 0;
  auto upper = [&](std::uint32_t i) {
    const RingVertex& a = pt(i);
    const RingVertex& b = pt(i + 1 == n ? 0 : i + 1);
    const double du = b.u - a.u, dv = b.v - a.v;
    return dv > 0.0 || (dv == 0.0 && du > 0.0);
  };
  bool was_upper = upper(n - 1);
  for (std::uint32_t i = 0; i < n; ++i) {
    const Orient o = orient(pt(prv_[i]), pt(i), pt(nxt_[i]));
    if (!(o.det > o.err)) return false;
    const bool up = upper(i);
    if (up && !was_upper) ++revolutions;
    was_upper = up;
    lo_u = std::min(lo_u, pt(i).u);
    hi_u = std::max(hi_u, pt(i).u);
    lo_v = std::min(lo_v, pt(i).v);
    hi_v = std::max(hi_v, pt(i).v);
  }
  extent_ = (hi_u - lo_u) + (hi_v - lo_v);
  return revolutions == 1 && std::isfinite(extent_);
}

bool SubRingClipper::clear_of_rest(std::uint32_t p, std::uint32_t pos, std::uint32_t n) const {
  // The ring is strictly convex, and so is every ring of its vertices in their order, so the
  // live ring is. Every other live vertex x lies on the chain from nxt(n) to prv(p), strictly
  // left of a→c (b lies right of it) and of the ring edges a→b and b→c. On a convex polygon the
  // distance to a line through two of its vertices rises and then falls along that chain
  // (projections onto one direction are bitonic around a convex polygon, and here its least
  // values are at b or at the line's own vertices), so its least value on the chain is at one of
  // the chain's ends. When both ends lie farther than R from all three lines, every x does, with
  // R = 2·reach + 1e-13·extent, where reach bounds the distance from its line at which the
  // on-segment test can pass (its slack over the length) and 1e-13·extent exceeds ten times the
  // rounding of any determinant over the ring's points. Then for every x and edge of the rest:
  //  - no on-segment test passes: its cross product is the length times a distance above R;
  //  - the inside test fails: signed_area(c, a, x) is negative beyond its rounding, so not all
  //    three areas are positive, and signed_area(a, b, x) is positive, so not all negative;
  //  - no live edge crosses a→c: both its ends are left of a→c beyond rounding;
  // so the full test, over whichever candidates the grids would give it, finds no witness.
  const RingVertex& a = pt(p);
  const RingVertex& b = pt(pos);
  const RingVertex& c = pt(n);
  const double ab = plain_length(a, b), bc = plain_length(b, c), ac = plain_length(a, c);
  double reach = 0.0;
  for (double s : {ab, bc, ac}) reach = std::max(reach, std::min((s + 1.0) * 1e-12 / s, 1e-7 * s));
  const double r = 2.0 * reach + 1e-13 * extent_;
  if (!(r < std::numeric_limits<double>::infinity())) return false;  // also a NaN length
  for (const std::uint32_t x : {nxt_[n], prv_[p]}) {
    const RingVertex& q = pt(x);
    if (!far_left(a, c, ac, q, r) || !far_left(a, b, ab, q, r) || !far_left(b, c, bc, q, r)) return false;
  }
  return true;
}

bool SubRingClipper::rest_is_convex() const {
  for (std::uint32_t k = 0, q = head_; k < count_; ++k, q = nxt_[q]) {
    if (corner_area(q) < 0.0) return false;
  }
  return true;
}

bool SubRingClipper::emit_fan() {
  const std::uint32_t h = head_;
  bool complete = true;
  for (std::uint32_t q = nxt_[h]; nxt_[q] != h; q = nxt_[q]) {
    const double area = signed_area(pt(h), pt(q), pt(nxt_[q]));
    if (area > 0.0) emit(h, q, nxt_[q]);
    complete = complete && area >= 0.0;
  }
  return complete;
}

}  // namespace

RingGrid RingGrid::build(std::span<const RingVertex> ring, std::span<const std::uint32_t> members,
                         std::span<const std::uint32_t> member_ids) {
  RingGrid g;
  double max_u = -std::numeric_limits<double>::infinity();
  double max_v = max_u;
  g.min_u = std::numeric_limits<double>::infinity();
  g.min_v = g.min_u;
  for (const RingVertex& p : ring) {
    g.min_u = std::min(g.min_u, p.u);
    g.min_v = std::min(g.min_v, p.v);
    max_u = std::max(max_u, p.u);
    max_v = std::max(max_v, p.v);
  }
  const double n = static_cast<double>(members.size());
  const double w = std::max(max_u - g.min_u, 0.0);
  const double h = std::max(max_v - g.min_v, 0.0);
  // Columns never exceed the point count: a sliver-thin ring would otherwise ask for an
  // unbounded number of cells. Which cells a point lands in does not change what a query finds.
  double cols = h > 0.0 ? std::max(std::ceil(std::sqrt(w * n / h)), 1.0) : n;
  if (!(cols <= n)) cols = n;
  g.columns = static_cast<std::uint32_t>(std::max(cols, 1.0));
  g.rows = std::max(static_cast<std::uint32_t>(n / g.columns), 1u);
  g.su = g.columns / w;
  g.sv = g.rows / h;
  g.cells.resize(std::size_t{g.columns} * g.rows);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const RingVertex& p = ring[members[i]];
    g.cells[g.cell_of(p.u, p.v)].push_back(member_ids[i]);
  }
  return g;
}

std::uint32_t RingGrid::column_of(double u) const { return axis_cell(u - min_u, su, columns); }
std::uint32_t RingGrid::row_of(double v) const { return axis_cell(v - min_v, sv, rows); }

void RingGrid::remove(std::uint32_t id, double u, double v) {
  auto& cell = cells[cell_of(u, v)];
  auto it = std::find(cell.begin(), cell.end(), id);
  if (it == cell.end()) return;
  *it = cell.back();
  cell.pop_back();
}

std::vector<Triangle> ear_clip(std::span<const RingVertex> ring) {
  EarClipScratch scratch;
  std::vector<Triangle> out;
  ear_clip(ring, scratch, out);
  return out;
}

void ear_clip(std::span<const RingVertex> ring, EarClipScratch& scratch, std::vector<Triangle>& out) {
  out.clear();
  if (ring.size() < 3) return;
  out.reserve(ring.size());
  // About a tenth of a second of diagonal search, however many sub-rings share it.
  std::uint64_t split_work = 20'000'000 + 64 * std::uint64_t{ring.size()};
  std::vector<std::uint32_t>& all = scratch.all;
  all.resize(ring.size());
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  // The whole ring first, then the sub-rings its splits leave, last pushed first.
  scratch.stack.clear();
  scratch.idx.assign(all.begin(), all.end());
  bool complete = SubRingClipper(ring, scratch, out, split_work).run();
  while (!scratch.stack.empty()) {
    scratch.idx.assign(scratch.stack.back().begin(), scratch.stack.back().end());
    scratch.stack.pop_back();
    complete = SubRingClipper(ring, scratch, out, split_work).run() && complete;
  }
  // Ears the tolerances let through on a ring that nearly touches itself can leave a last
  // corner that no longer fits (a corridor narrower than the on-segment slack). The sweep needs
  // no slack; its triangles replace the ears when they cover the ring's area more closely (on a
  // ring pinched where it passes a point twice, the sweep can overlap itself).
  if (!complete) {
    const double want = ring_area_2d(ring, all);
    if (want > 0.0) {
      std::vector<Triangle> swept;
      monotone_triangulate(ring, all, swept);
      auto miss = [&](const std::vector<Triangle>& tris) {
        double got = 0.0;
        for (const Triangle& t : tris) got += signed_area(ring[t[0]], ring[t[1]], ring[t[2]]);
        return std::fabs(got - want);
      };
      if (miss(swept) <= miss(out)) out = std::move(swept);
    }
  }
}

}  // namespace zuv::tessellate
