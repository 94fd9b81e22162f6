// Sweep triangulation: a sweep from the top vertex down adds the diagonals that split the ring
// into v-monotone pieces (the helper rule: each split or merge vertex is joined to the last
// vertex seen between the same two boundary edges), the pieces are traced out of the ring and
// its diagonals, and each piece is closed by the stack walk over its two chains. Every step is
// a sort or a balanced-tree operation, so the cost is O(n log n) whatever the ring looks like.
// The status tree is reached only through stored iterators and bounded searches, so a ring that
// crosses itself (where the order of its edges is not consistent) still finishes.
#include "tessellate/monotone.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace zuv::tessellate {

namespace {

constexpr std::uint32_t kNoVertex = 0xFFFFFFFFu;

class MonotoneSweep {
 public:
  MonotoneSweep(std::span<const RingVertex> ring, std::span<const std::uint32_t> sub)
      : ring_(ring), sub_(sub), m_(static_cast<std::uint32_t>(sub.size())) {}

  void run(std::vector<Triangle>& out);

 private:
  void separate_twins();
  /// Where the sweep sees position i: the ring's point, or for a point the ring passes twice,
  /// that point moved a hair into its own corner (see `separate_twins`).
  const RingVertex& pt(std::uint32_t i) const { return at_[i]; }
  std::uint32_t next(std::uint32_t i) const { return i + 1 == m_ ? 0 : i + 1; }
  std::uint32_t prev(std::uint32_t i) const { return i == 0 ? m_ - 1 : i - 1; }
  /// The sweep order: higher v first, then lower u, then position (coincident points).
  bool above(std::uint32_t a, std::uint32_t b) const {
    const RingVertex &p = pt(a), &q = pt(b);
    if (p.v != q.v) return p.v > q.v;
    if (p.u != q.u) return p.u < q.u;
    return a < b;
  }
  /// u of edge e (from e to its successor) at height v, clamped to the edge; a level edge
  /// answers with its right end, the last point the sweep reaches on it.
  double u_at(std::uint32_t e, double v) const {
    const RingVertex &a = pt(e), &b = pt(next(e));
    if (a.v == b.v) return std::max(a.u, b.u);
    const double t = std::clamp((v - a.v) / (b.v - a.v), 0.0, 1.0);
    return a.u + t * (b.u - a.u);
  }

  struct EdgeLess {
    const MonotoneSweep* s;
    using is_transparent = void;
    bool operator()(std::uint32_t e1, std::uint32_t e2) const {
      if (e1 == e2) return false;
      const double x1 = s->u_at(e1, s->sweep_v_), x2 = s->u_at(e2, s->sweep_v_);
      if (x1 != x2) return x1 < x2;
      // Edges leaving one point: order them just below it.
      const double lo =
          std::max(std::min(s->pt(e1).v, s->pt(s->next(e1)).v), std::min(s->pt(e2).v, s->pt(s->next(e2)).v));
      if (lo < s->sweep_v_) {
        const double y1 = s->u_at(e1, lo), y2 = s->u_at(e2, lo);
        if (y1 != y2) return y1 < y2;
      }
      return e1 < e2;
    }
    bool operator()(double u, std::uint32_t e) const { return u < s->u_at(e, s->sweep_v_); }
    bool operator()(std::uint32_t e, double u) const { return s->u_at(e, s->sweep_v_) < u; }
  };
  using Status = std::set<std::uint32_t, EdgeLess>;

  void insert_edge(std::uint32_t e, std::uint32_t helper);
  void erase_edge_closing_at(std::uint32_t v);
  /// The status edge directly left of v, or kNoVertex.
  std::uint32_t edge_left_of(std::uint32_t v) const;
  void diagonal(std::uint32_t a, std::uint32_t b);
  void add_diagonals();
  void trace_pieces(std::vector<Triangle>& out);
  void close_piece(const std::vector<std::uint32_t>& piece, std::vector<Triangle>& out);
  void emit(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::vector<Triangle>& out) const;

  std::span<const RingVertex> ring_;
  std::span<const std::uint32_t> sub_;
  std::uint32_t m_;
  std::vector<RingVertex> at_;
  double sweep_v_ = 0.0;
  Status status_{EdgeLess{this}};
  std::vector<Status::iterator> where_;
  std::vector<std::uint8_t> in_status_;
  std::vector<std::uint32_t> helper_;
  std::vector<std::uint8_t> merge_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> diagonals_;
};

void MonotoneSweep::insert_edge(std::uint32_t e, std::uint32_t helper) {
  where_[e] = status_.insert(e).first;
  in_status_[e] = 1;
  helper_[e] = helper;
}

void MonotoneSweep::erase_edge_closing_at(std::uint32_t v) {
  const std::uint32_t e = prev(v);
  if (!in_status_[e]) return;
  if (merge_[helper_[e]]) diagonal(v, helper_[e]);
  status_.erase(where_[e]);
  in_status_[e] = 0;
}

std::uint32_t MonotoneSweep::edge_left_of(std::uint32_t v) const {
  auto it = status_.upper_bound(pt(v).u);
  if (it == status_.begin()) return kNoVertex;
  return *std::prev(it);
}

void MonotoneSweep::diagonal(std::uint32_t a, std::uint32_t b) {
  if (a == b || next(a) == b || next(b) == a) return;
  diagonals_.emplace_back(std::min(a, b), std::max(a, b));
}

void MonotoneSweep::add_diagonals() {
  std::vector<std::uint32_t> order(m_);
  for (std::uint32_t i = 0; i < m_; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return above(a, b); });
  where_.resize(m_);
  in_status_.assign(m_, 0);
  helper_.assign(m_, 0);
  merge_.assign(m_, 0);
  for (const std::uint32_t v : order) {
    sweep_v_ = pt(v).v;
    const std::uint32_t p = prev(v), n = next(v);
    const bool down_p = above(v, p), down_n = above(v, n);
    const bool convex = signed_area(pt(p), pt(v), pt(n)) > 0.0;
    if (down_p && down_n) {
      if (!convex) {  // split: joined to the helper of the edge to its left
        if (const std::uint32_t e = edge_left_of(v); e != kNoVertex) {
          diagonal(v, helper_[e]);
          helper_[e] = v;
        }
      }
      insert_edge(v, v);
    } else if (!down_p && !down_n) {
      erase_edge_closing_at(v);
      if (!convex) {  // merge: waits for the next vertex between the same two edges
        merge_[v] = 1;
        if (const std::uint32_t e = edge_left_of(v); e != kNoVertex) {
          if (merge_[helper_[e]]) diagonal(v, helper_[e]);
          helper_[e] = v;
        }
      }
    } else if (!down_p) {  // on a left chain: the interior lies to its right
      erase_edge_closing_at(v);
      insert_edge(v, v);
    } else if (const std::uint32_t e = edge_left_of(v); e != kNoVertex) {
      if (merge_[helper_[e]]) diagonal(v, helper_[e]);
      helper_[e] = v;
    }
  }
  std::sort(diagonals_.begin(), diagonals_.end());
  diagonals_.erase(std::unique(diagonals_.begin(), diagonals_.end()), diagonals_.end());
}

void MonotoneSweep::trace_pieces(std::vector<Triangle>& out) {
  // Neighbours of each position, counter-clockwise by direction: the ring's two and the diagonals.
  std::vector<std::vector<std::uint32_t>> nbrs(m_);
  for (std::uint32_t i = 0; i < m_; ++i) nbrs[i] = {prev(i), next(i)};
  for (const auto& [a, b] : diagonals_) {
    nbrs[a].push_back(b);
    nbrs[b].push_back(a);
  }
  std::vector<std::uint32_t> offset(m_ + 1, 0);
  for (std::uint32_t i = 0; i < m_; ++i) {
    const RingVertex& o = pt(i);
    std::vector<std::pair<double, std::uint32_t>> keyed;
    for (const std::uint32_t w : nbrs[i]) keyed.emplace_back(std::atan2(pt(w).v - o.v, pt(w).u - o.u), w);
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t k = 0; k < keyed.size(); ++k) nbrs[i][k] = keyed[k].second;
    offset[i + 1] = offset[i] + static_cast<std::uint32_t>(nbrs[i].size());
  }
  // Half-edge (from, to) → its slot, for the turn at the far end.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> halves;
  halves.reserve(offset[m_]);
  for (std::uint32_t i = 0; i < m_; ++i) {
    for (std::uint32_t k = 0; k < nbrs[i].size(); ++k) halves.emplace_back(i, nbrs[i][k], k);
  }
  std::sort(halves.begin(), halves.end());
  auto slot_of = [&](std::uint32_t from, std::uint32_t to) {
    auto it = std::lower_bound(halves.begin(), halves.end(), std::make_tuple(from, to, 0u));
    return std::get<2>(*it);
  };
  std::vector<std::uint8_t> used(offset[m_], 0);
  // The ring's own reverse half-edges face outwards: never a piece.
  for (std::uint32_t i = 0; i < m_; ++i) used[offset[next(i)] + slot_of(next(i), i)] = 1;
  std::vector<std::uint32_t> piece;
  for (std::uint32_t i = 0; i < m_; ++i) {
    for (std::uint32_t k = 0; k < nbrs[i].size(); ++k) {
      if (used[offset[i] + k]) continue;
      piece.clear();
      std::uint32_t v = i, s = k;
      while (!used[offset[v] + s]) {
        used[offset[v] + s] = 1;
        piece.push_back(v);
        const std::uint32_t w = nbrs[v][s];
        const std::uint32_t back = slot_of(w, v);
        const auto deg = static_cast<std::uint32_t>(nbrs[w].size());
        s = back == 0 ? deg - 1 : back - 1;  // the next one clockwise: the piece turns most left
        v = w;
      }
      close_piece(piece, out);
    }
  }
}

void MonotoneSweep::emit(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::vector<Triangle>& out) const {
  // Every triangle of a simple piece comes out counter-clockwise. Those across a channel opened
  // between twin points have no area on the ring itself, and on a ring that crosses itself the
  // turned ones cover no interior: both are left out.
  if (signed_area(pt(a), pt(b), pt(c)) > 0.0 && signed_area(ring_[sub_[a]], ring_[sub_[b]], ring_[sub_[c]]) > 0.0) {
    out.push_back({sub_[a], sub_[b], sub_[c]});
  }
}

void MonotoneSweep::close_piece(const std::vector<std::uint32_t>& piece, std::vector<Triangle>& out) {
  const std::size_t k = piece.size();
  if (k < 3) return;
  std::size_t top = 0, bottom = 0;
  for (std::size_t i = 1; i < k; ++i) {
    if (above(piece[i], piece[top])) top = i;
    if (above(piece[bottom], piece[i])) bottom = i;
  }
  // Counter-clockwise from the top the walk goes down the left chain to the bottom.
  std::vector<std::pair<std::uint32_t, bool>> sorted;  // (position, on the left chain)
  sorted.reserve(k);
  bool left = true;
  for (std::size_t i = top, c = 0; c < k; ++c, i = i + 1 == k ? 0 : i + 1) {
    if (i == bottom) left = false;
    sorted.emplace_back(piece[i], left);
  }
  std::sort(sorted.begin(), sorted.end(), [&](const auto& x, const auto& y) { return above(x.first, y.first); });
  std::vector<std::pair<std::uint32_t, bool>> stack{sorted[0], sorted[1]};
  // u against the whole stack, whose vertices lie on one chain, top to bottom.
  auto fan_stack = [&](std::uint32_t u) {
    const bool stack_left = stack.back().second;
    for (std::size_t s = 0; s + 1 < stack.size(); ++s) {
      if (stack_left) {
        emit(u, stack[s].first, stack[s + 1].first, out);
      } else {
        emit(u, stack[s + 1].first, stack[s].first, out);
      }
    }
  };
  for (std::size_t j = 2; j + 1 < k; ++j) {
    const auto [u, side] = sorted[j];
    if (side != stack.back().second) {
      fan_stack(u);
      const auto last = stack.back();
      stack.assign({last, sorted[j]});
      continue;
    }
    auto last = stack.back();
    stack.pop_back();
    while (!stack.empty()) {
      const std::uint32_t s = stack.back().first;
      const double turn = side ? signed_area(pt(s), pt(last.first), pt(u)) : signed_area(pt(u), pt(last.first), pt(s));
      if (!(turn > 0.0)) break;
      if (side) {
        emit(s, last.first, u, out);
      } else {
        emit(u, last.first, s, out);
      }
      last = stack.back();
      stack.pop_back();
    }
    stack.push_back(last);
    stack.push_back(sorted[j]);
  }
  fan_stack(sorted[k - 1].first);
}

void MonotoneSweep::separate_twins() {
  at_.resize(m_);
  for (std::uint32_t i = 0; i < m_; ++i) at_[i] = ring_[sub_[i]];
  std::vector<std::uint32_t> by_place(m_);
  for (std::uint32_t i = 0; i < m_; ++i) by_place[i] = i;
  auto place_less = [&](std::uint32_t a, std::uint32_t b) {
    const RingVertex &p = ring_[sub_[a]], &q = ring_[sub_[b]];
    return p.u != q.u ? p.u < q.u : p.v < q.v;
  };
  std::sort(by_place.begin(), by_place.end(), place_less);
  for (std::uint32_t k = 0; k < m_; ++k) {
    const std::uint32_t i = by_place[k];
    const bool twin = (k > 0 && !place_less(by_place[k - 1], i)) || (k + 1 < m_ && !place_less(i, by_place[k + 1]));
    if (!twin) continue;
    // Into the corner along its bisector, by a millionth of the shorter side: the two passes of
    // a bridge part into a channel too thin to meet anything else, and the sweep sees a simple
    // ring. Decisions use the moved points; the triangles keep the ring's own indices.
    const RingVertex &o = ring_[sub_[i]], &p = ring_[sub_[prev(i)]], &n = ring_[sub_[next(i)]];
    const double lp = std::hypot(p.u - o.u, p.v - o.v), ln = std::hypot(n.u - o.u, n.v - o.v);
    if (!(lp > 0.0 && ln > 0.0)) continue;
    double du = (p.u - o.u) / lp + (n.u - o.u) / ln, dv = (p.v - o.v) / lp + (n.v - o.v) / ln;
    double len = std::hypot(du, dv);
    if (!(len > 1e-9)) {  // a straight corner: the interior lies to the left of the way on
      du = -(n.v - p.v);
      dv = n.u - p.u;
      len = std::hypot(du, dv);
    } else if (signed_area(p, o, n) < 0.0) {  // a reflex corner opens the other way
      du = -du;
      dv = -dv;
    }
    const double step = 1e-6 * std::min(lp, ln) / len;
    at_[i].u += du * step;
    at_[i].v += dv * step;
  }
}

void MonotoneSweep::run(std::vector<Triangle>& out) {
  if (m_ < 3) return;
  separate_twins();
  add_diagonals();
  trace_pieces(out);
}

}  // namespace

void monotone_triangulate(std::span<const RingVertex> ring, std::span<const std::uint32_t> sub,
                          std::vector<Triangle>& out) {
  MonotoneSweep(ring, sub).run(out);
}

}  // namespace zuv::tessellate
