// The arrangement index: incidence, the incremental region update and the build.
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

// ---- Incidence ---------------------------------------------------------------------------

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
  const bool doubled = reaches_twice({list, run.count}, run.count, s.to, s.angle);
  if (doubled || run.doubled != 0) doubled_changed_ = true;
  if (doubled) ++run.doubled;
  std::copy_backward(at, end, end + 1);
  *at = s;
  ++run.count;
  note_spoke_change(at_vertex, static_cast<std::size_t>(at - list), run.count, false);
}

bool ArrangementIndex::reaches_twice(std::span<const Spoke> list, std::size_t skip, std::uint32_t to, float angle) {
  // Spokes to one neighbour share its angle: the run of that angle is all there is to read. It
  // starts where the sorted list first reaches the angle (a NaN angle is stored as infinity).
  const auto below = [](const Spoke& x, float a) { return x.angle < a; };
  for (auto it = std::lower_bound(list.begin(), list.end(), angle, below); it != list.end() && it->angle == angle;
       ++it) {
    if (it->to == to && static_cast<std::size_t>(it - list.begin()) != skip) return true;
  }
  return false;
}

void ArrangementIndex::begin_changes() {
  doubled_changed_ = false;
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

bool ArrangementIndex::update_regions(Sketch& sketch, const std::vector<SketchVertexId>& seeds,
                                      std::vector<std::uint32_t> old_cycles, RegionDiff& diff) {
  // Walks that are closed loops through vertices without doubled neighbours make up whole
  // orbits of the turn at each vertex: the full trace walks each of them the same way wherever
  // it starts, and a change at the seeds leaves the walks away from them as they were. Nothing
  // else is local.
  if (doubled_changed_) return false;
  old_cycles = cycles_through(seeds, std::move(old_cycles));
  if (!std::ranges::all_of(old_cycles, [&](std::uint32_t c) { return cycles_[c].simple == 1; })) return false;
  regions_ = &sketch.regions;
  std::vector<std::uint32_t> new_faces, new_outlines;
  if (!retrace(seeds, old_cycles, new_faces, new_outlines)) {
    regions_ = nullptr;
    return false;
  }
  std::vector<std::uint32_t> old_faces, regroup;
  retire_old(old_cycles, old_faces, regroup);
  std::sort(new_faces.begin(), new_faces.end(), [&](std::uint32_t a, std::uint32_t b) { return ranked_before(a, b); });
  const std::vector<char> claimed = claim_regions(new_faces, old_faces);
  // The outside of the largest drawing may have become another outline: both are placed again.
  const std::uint32_t was_outside = outside_;
  outside_ = find_outside();
  std::vector<std::uint32_t> replace = outlines_to_place(old_cycles, new_faces, new_outlines);
  if (outside_ != was_outside) {
    for (const std::uint32_t o : {was_outside, outside_}) {
      if (o == kNoCycle || !cycles_[o].live) continue;
      if (auto at = std::lower_bound(replace.begin(), replace.end(), o); at == replace.end() || *at != o)
        replace.insert(at, o);
    }
  }
  place_outlines(replace, regroup);
  write_regions(sketch, new_faces, old_faces, claimed, regroup, diff);
  // Runs let go are dropped once they are as many as the held ones: the pool stays within twice
  // its held size at a constant cost per settled vertex.
  if (retired_verts_ > 4096 && 2 * retired_verts_ > cycle_verts_.size()) compact_verts();
  regions_ = nullptr;
  return true;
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
    ZUV_INVARIANT(cycles_[c].live, "a half-edge is labelled with a live cycle");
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

bool ArrangementIndex::retrace(const std::vector<SketchVertexId>& seeds, std::vector<std::uint32_t>& old_cycles,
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
      if (!raw.simple) return false;
      if (const std::uint32_t same = unchanged_cycle(raw); same != kNoCycle) {
        cycles_[same].simple = 1;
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
  return true;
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
  ix->edge_verts_.resize(sketch.edges.slot_capacity());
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
  if (!ix->trace_all(sketch)) return nullptr;
  return ix;
}

bool ArrangementIndex::trace_all(const Sketch& sketch) {
  // What an earlier trace or a spent update left behind goes; the grid's lines and the edges
  // at each vertex stay.
  cycles_.clear();
  cycle_gen_.clear();
  free_cycles_.clear();
  faces_.clear();
  outlines_.clear();
  cycle_verts_.clear();
  retired_verts_ = 0;
  cycle_cells_.clear();
  big_faces_.clear();
  unfiled_faces_.clear();
  largest_face_ = 0.0;
  smallest_outline_ = std::numeric_limits<double>::infinity();
  face_areas_.clear();
  outline_areas_.clear();
  outside_ = kNoCycle;
  halves_.assign(2 * sketch.edges.slot_capacity(), HalfEdgeState{});
  edge_island_.assign(sketch.edges.slot_capacity(), SketchIslandId{});
  regions_ = &sketch.regions;
  const bool traced = trace_regions(sketch);
  regions_ = nullptr;
  if (traced) stamp(sketch);
  return traced;
}

bool ArrangementIndex::trace_regions(const Sketch& sketch) {
  // Every cycle, traced in half-edge order as the full recompute does.
  epoch_ = 1;
  for (const auto& [key, e] : sketch.edges) {
    for (bool rev : {false, true}) {
      if (halves_[half_rank(key, rev)].seen == epoch_) continue;
      (void)settle(trace_raw(rev ? e.to : e.from, (rev ? e.from : e.to).index));
    }
  }

  // Faces are the stored regions; holes the stored hole cycles. Anything else means the stored
  // regions are not what the trace gives, and the index cannot stand for them.
  if (faces_.size() != sketch.regions.size()) return false;
  std::map<std::pair<std::size_t, SketchVertexId>, std::vector<SketchRegionId>> by_first;
  for (const auto& [key, r] : sketch.regions) {
    if (r.outer.empty()) return false;
    by_first[{r.outer.size(), r.outer.front()}].push_back(key);
  }
  std::map<SketchVertexId, std::vector<std::uint32_t>> outline_at;
  for (std::uint32_t o : outlines_) outline_at[verts_of(o).front()].push_back(o);
  std::vector<char> used(sketch.regions.slot_capacity(), 0);
  for (std::uint32_t f : faces_) {
    TracedCycle& face = cycles_[f];
    const std::span<const SketchVertexId> verts = verts_of(f);
    auto it = by_first.find({verts.size(), verts.front()});
    if (it == by_first.end()) return false;
    for (SketchRegionId k : it->second) {
      if (!used[k.index] && std::ranges::equal(sketch.regions.at(k).outer, verts)) {
        used[k.index] = 1;
        face.region = k;
        break;
      }
    }
    if (face.region.is_null()) return false;
    unpool(f);
    std::vector<std::uint32_t> held;
    for (const auto& hole : sketch.regions.at(face.region).holes) {
      if (hole.empty()) return false;
      auto at = outline_at.find(hole.front());
      if (at == outline_at.end()) return false;
      std::uint32_t found = kNoCycle;
      for (std::uint32_t o : at->second) {
        if (cycles_[o].holder() == kNoCycle && std::ranges::equal(verts_of(o), hole)) found = o;
      }
      if (found == kNoCycle) return false;
      cycles_[found].holder() = f;
      held.push_back(found);
    }
    std::sort(held.begin(), held.end(),
              [&](std::uint32_t a, std::uint32_t b) { return cycles_[a].rank < cycles_[b].rank; });
    for (std::uint32_t o : held) hold(f, o);
  }
  for (const auto& [key, isl] : sketch.islands) {
    for (SketchEdgeId e : isl.edges) {
      if (!sketch.edges.contains(e)) return false;
      edge_island_[e.index] = key;
    }
  }
  compact_verts();
  outside_ = find_outside();
  return true;
}

}  // namespace zuv::kernel
