// The traced-cycle pool of the arrangement index: the records of the drawing's faces and
// outlines, their vertices, their filing in the grid's cells and the outlines each face holds.
#include "kernel/sketch/arrangement_index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/geom/geom2d.hpp"
#include "kernel/sketch/sketch_trace.hpp"

namespace zuv::kernel {

// ---- Filing in the grid ------------------------------------------------------------------

namespace {

// A face whose box covers more cells than this goes to the list every point query reads.
constexpr std::size_t kMaxCellsPerFace = 64;

}  // namespace

template <class T, class Stale>
void ArrangementIndex::push_compacting(std::vector<T>& list, T x, Stale stale) {
  // Dropping stale entries only when the list is full keeps appends amortized constant and the
  // list at most about twice its live length.
  if (list.size() == list.capacity() && list.size() >= 8) std::erase_if(list, stale);
  list.push_back(x);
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
  // The half-edge x → y is the first spoke at x reaching y, as in the full trace (where two
  // edges join one pair of vertices, both share one angle and the lower slot comes first).
  const std::span<const Spoke> rx = edges_at(x);
  Spoke s = rx[position_of(rx, y)];
  raw.simple = spoke_runs_[x.index].doubled == 0;
  for (;;) {
    const std::uint64_t h = half_rank(s.edge_slot, s.reversed);
    HalfEdgeState& state = halves_[h];
    if (state.seen == epoch_) {
      // Back at the start, or run into a walk made before.
      raw.simple = raw.simple && !raw.halves.empty() && h == raw.halves.front();
      break;
    }
    state.seen = epoch_;
    raw.verts.push_back(x);
    raw.halves.push_back(h);
    const SpokeRun& run = spoke_runs_[s.to];
    if (run.doubled != 0) raw.simple = false;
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
  ZUV_INVARIANT(retired_verts_ <= cycle_verts_.size(), "the cycle vertex pool lets go of no more than it holds");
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
  // A walk that starts on a half-edge walked already (the second of two edges joining one pair
  // of vertices) takes nothing.
  if (raw.halves.empty()) return kNoCycle;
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
      ZUV_INVARIANT(rank <= 0xFFFFFFFFu && raw_length < (1u << 28), "a traced cycle fits its record");
      cy.rank = static_cast<std::uint32_t>(rank);
      cy.raw_length = raw_length;
      cy.area = area;
      cy.live = true;
      cy.simple = raw.simple;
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
      (area > 0.0 ? face_areas_ : outline_areas_).push({std::abs(area), face_entry(id)});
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
  if (o == outside_) return kNoCycle;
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

void ArrangementIndex::AreaHeap::push(const Entry& x) {
  items_.push_back(x);
  for (std::size_t i = items_.size() - 1; i > 0;) {
    const std::size_t up = (i - 1) / 2;
    if (!(items_[up] < items_[i])) break;
    std::swap(items_[up], items_[i]);
    i = up;
  }
}

void ArrangementIndex::AreaHeap::pop() {
  const std::size_t n = items_.size() - 1;
  items_[0] = items_[n];
  items_.resize(n);
  for (std::size_t i = 0;;) {
    std::size_t top = i;
    for (const std::size_t child : {2 * i + 1, 2 * i + 2}) {
      if (child < n && items_[top] < items_[child]) top = child;
    }
    if (top == i) break;
    std::swap(items_[top], items_[i]);
    i = top;
  }
}

std::uint32_t ArrangementIndex::find_outside() {
  const auto drop_stale = [&](AreaHeap& heap) {
    while (!heap.empty() && face_entry_stale(heap.top().second)) heap.pop();
  };
  const auto tidy = [&](AreaHeap& heap, const std::vector<std::uint32_t>& live) {
    // Rebuilt from the live cycles once stale entries are as many: a constant cost per settle.
    if (heap.size() > 2 * live.size() + 64) {
      heap.clear();
      for (const std::uint32_t c : live) heap.push({std::abs(cycles_[c].area), face_entry(c)});
    }
    drop_stale(heap);
  };
  tidy(face_areas_, faces_);
  tidy(outline_areas_, outlines_);
  if (outline_areas_.empty()) return kNoCycle;
  const double largest = std::max(face_areas_.empty() ? 0.0 : face_areas_.top().first, outline_areas_.top().first);
  // The outlines near the top, the largest first, taken off and put back: mostly one.
  std::uint32_t first = kNoCycle;
  std::vector<AreaHeap::Entry> taken;
  while (!outline_areas_.empty()) {
    const AreaHeap::Entry top = outline_areas_.top();
    const auto c = static_cast<std::uint32_t>(top.second);
    if (!(std::abs(std::abs(cycles_[c].area) - largest) <= 1e-9 * largest)) break;
    outline_areas_.pop();
    taken.push_back(top);
    if (first == kNoCycle || cycles_[c].rank < cycles_[first].rank) first = c;
    drop_stale(outline_areas_);
  }
  for (const AreaHeap::Entry& x : taken) outline_areas_.push(x);
  return first;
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

}  // namespace zuv::kernel
