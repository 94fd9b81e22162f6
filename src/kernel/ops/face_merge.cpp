// Face merging: the checks, the surgery with run-end straightening, and the coplanar sweep that
// merges in place, checking and taking back each merge where it changed the object.
#include "kernel/ops/face_merge.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>

#include "kernel/base/append_once.hpp"

namespace zuv::kernel::ops {

namespace {

FaceId face_of(const Object& obj, HalfEdgeLink h) { return obj.key(obj.loops.at(obj.half_edges.at(h).loop).face); }

bool same_or_opposite(const Vec3& a, const Vec3& b) {
  return (a - b).length() < tol::POINT_MERGE || (a + b).length() < tol::POINT_MERGE;
}

// B's first outer point lies in A's plane.
bool b_in_a_plane(const Object& obj, FaceId a, FaceId b) {
  const Face& fa = obj.faces.at(a);
  const Point3 q = obj.vertices.at(obj.half_edges.at(obj.loops.at(obj.faces.at(b).outer_loop).first).origin).pos;
  return std::fabs(fa.plane.signed_distance(q)) <= tol::POINT_MERGE;
}

// Direct edits of the object for a single merge; look-ups that the sweep answers from its index
// are scans here.
class DirectEdits {
 public:
  /// Whether every half-edge's loop field names the loop whose ring holds it (true of valid
  /// objects), so ring membership is a field look-up.
  static constexpr bool kLoopFieldsHold = false;
  explicit DirectEdits(Object& o) : obj_(o) {}
  void note_loop(LoopId, std::size_t) {}
  HalfEdge& half_edge(HalfEdgeId h) { return obj_.half_edges.at_mut(h); }
  Edge& edge(EdgeId e) { return obj_.edges.at_mut(e); }
  Vertex& vertex(VertexId v) { return obj_.vertices.at_mut(v); }
  Loop& loop(LoopId l) { return obj_.loops.at_mut(l); }
  Face& face(FaceId f) { return obj_.faces.at_mut(f); }
  void remove(HalfEdgeId h) { obj_.half_edges.remove(h); }
  void remove(EdgeId e) { obj_.edges.remove(e); }
  void remove(VertexId v) { obj_.vertices.remove(v); }
  void remove(LoopId l) { obj_.loops.remove(l); }
  void remove(FaceId f) {
    obj_.faces.remove(f);
    for (auto [sk, s] : obj_.shells) std::erase(s.faces, FaceLink(f));
  }
  /// Live half-edges leaving `v`, in slot order.
  std::vector<HalfEdgeId> leaving(VertexId v) const {
    std::vector<HalfEdgeId> out;
    for (const auto& [hk, he] : obj_.half_edges) {
      if (he.origin == VertexLink(v)) out.push_back(hk);
    }
    return out;
  }
  /// Some live half-edge leaves `v` (the answer is taken once per merge, before vertices go).
  bool is_origin(VertexId v) {
    if (!used_) {
      used_.emplace();
      for (const auto& [hk, he] : obj_.half_edges) used_->insert(obj_.key(he.origin));
    }
    return used_->contains(v);
  }
  /// A vertex that lost its outgoing half-edge takes the last one in slot order that leaves it.
  void repair_outgoing() {
    std::set<VertexId> broken;
    for (const auto& [vk, v] : obj_.vertices) {
      if (!obj_.half_edges.contains(v.outgoing)) broken.insert(vk);
    }
    if (broken.empty()) return;
    for (const auto& [hk, he] : obj_.half_edges) {
      if (broken.contains(obj_.key(he.origin))) obj_.vertices.at_mut(he.origin).outgoing = hk;
    }
  }
  void update_watertight() { obj_.watertight = obj_.computed_watertight(); }

 private:
  Object& obj_;
  std::optional<std::set<VertexId>> used_;
};

// Dissolves run end V when it only joins two collinear edges of the merged face to their twins.
template <class Edits>
std::optional<EdgeId> straighten(Edits& ed, const Object& obj, FaceId a, VertexId v) {
  if (!obj.vertices.contains(v)) return std::nullopt;
  const std::vector<HalfEdgeId> leaving = ed.leaving(v);
  if (leaving.size() != 2) return std::nullopt;
  const LoopId outer = obj.key(obj.faces.at(a).outer_loop);
  const auto xi = std::find_if(leaving.begin(), leaving.end(),
                               [&](HalfEdgeId h) { return obj.half_edges.at(h).loop == LoopLink(outer); });
  if (xi == leaving.end()) return std::nullopt;
  const HalfEdgeId x = *xi;
  const HalfEdgeId p = obj.key(obj.half_edges.at(x).prev);
  const HalfEdgeId n = obj.key(obj.half_edges.at(x).next);
  const Point3 vp = obj.vertices.at(v).pos;
  const Point3 pp = obj.vertices.at(obj.half_edges.at(p).origin).pos;
  const Point3 np = obj.vertices.at(obj.half_edges.at(n).origin).pos;
  const double l1 = distance(vp, pp), l2 = distance(np, vp);
  if (!(l1 >= tol::DEGENERACY && l2 >= tol::DEGENERACY)) return std::nullopt;
  if (!((((vp - pp) / l1).cross((np - vp) / l2)).length() < tol::POINT_MERGE)) return std::nullopt;
  const auto px = obj.half_edges.at(x).twin;
  const auto pt = obj.half_edges.at(p).twin;
  if (!px || !pt) return std::nullopt;
  const HalfEdgeId tx = obj.half_edges.key(*px), tp = obj.half_edges.key(*pt);
  if (obj.half_edges.at(tx).next != HalfEdgeLink(tp)) return std::nullopt;

  auto record = [&](HalfEdgeId h) -> HalfEdge& { return ed.half_edge(h); };
  link_half_edges(record, p, n);
  if (obj.loops.at(outer).first == HalfEdgeLink(x)) ed.loop(outer).first = p;
  const HalfEdgeId after = obj.key(obj.half_edges.at(tp).next);
  link_half_edges(record, tx, after);
  const LoopId tl = obj.key(obj.half_edges.at(tp).loop);
  if (obj.loops.at(tl).first == HalfEdgeLink(tp)) ed.loop(tl).first = tx;
  const EdgeId pe = obj.key(obj.half_edges.at(p).edge);
  const EdgeId xe = obj.key(obj.half_edges.at(x).edge);
  ed.half_edge(p).twin = tx;
  ed.half_edge(tx).twin = p;
  ed.half_edge(tx).edge = pe;
  Edge& e = ed.edge(pe);
  e.first = p;
  e.twin = tx;
  ed.remove(xe);
  const VertexId po = obj.key(obj.half_edges.at(p).origin), no = obj.key(obj.half_edges.at(n).origin);
  ed.remove(x);
  ed.remove(tp);
  ed.remove(v);
  if (!obj.half_edges.contains(obj.vertices.at(po).outgoing)) ed.vertex(po).outgoing = p;
  if (!obj.half_edges.contains(obj.vertices.at(no).outgoing)) ed.vertex(no).outgoing = n;
  return xe;
}

// Where A and B meet: the half-edges of A's outer ring whose twins lie on B's outer ring.
struct SharedRun {
  std::vector<HalfEdgeId> shared;  ///< in A's ring order from the ring's first half-edge
  std::vector<HalfEdgeId> run;     ///< the same half-edges, from the one that starts the run
  std::size_t ring_sizes = 0;      ///< the lengths of A's and B's outer rings together
};

// The shared half-edges of the outer loops of A and B, which must form one run along A's ring
// that leaves some of it free: `FacesNotCoplanar` when they share none,
// `SharedChainCoversBoundary` when they cover A's ring, `SharedChainDisconnected` for several
// runs. Notes both loops with `ed`; writes nothing.
template <class Edits>
StickyResult<SharedRun> find_shared_run(Edits& ed, const Object& object, LoopId outer_a, LoopId outer_b) {
  const std::vector<HalfEdgeId> ring_a = object.loop_half_edges(outer_a);
  std::vector<HalfEdgeId> set_b = object.loop_half_edges(outer_b);
  const std::size_t ring_b_size = set_b.size();
  ed.note_loop(outer_a, ring_a.size());
  ed.note_loop(outer_b, ring_b_size);
  if constexpr (!Edits::kLoopFieldsHold) std::sort(set_b.begin(), set_b.end());
  auto in_b = [&](HalfEdgeId t) {
    if constexpr (Edits::kLoopFieldsHold) {
      return object.half_edges.at(t).loop == LoopLink(outer_b);
    } else {
      return std::binary_search(set_b.begin(), set_b.end(), t);
    }
  };
  SharedRun out;
  out.ring_sizes = ring_a.size() + ring_b_size;
  std::vector<HalfEdgeId>& shared = out.shared;
  for (HalfEdgeId h : ring_a) {
    const auto& t = object.half_edges.at(h).twin;
    if (t && in_b(object.half_edges.key(*t))) shared.push_back(h);
  }
  if (shared.empty()) return fail(StickyErrorKind::FacesNotCoplanar);
  std::vector<HalfEdgeId> shared_set = shared;
  if constexpr (!Edits::kLoopFieldsHold) std::sort(shared_set.begin(), shared_set.end());
  // Only ever asked about half-edges of A's ring.
  auto is_shared = [&](HalfEdgeId h) {
    if constexpr (Edits::kLoopFieldsHold) {
      const auto& t = object.half_edges.at(h).twin;
      return t && in_b(object.half_edges.key(*t));
    } else {
      return std::binary_search(shared_set.begin(), shared_set.end(), h);
    }
  };

  const auto start = std::find_if(shared.begin(), shared.end(),
                                  [&](HalfEdgeId h) { return !is_shared(object.key(object.half_edges.at(h).prev)); });
  if (start == shared.end()) return fail(StickyErrorKind::SharedChainCoversBoundary);
  std::vector<HalfEdgeId>& run = out.run;
  run.push_back(*start);
  while (true) {
    const HalfEdgeId nx = object.key(object.half_edges.at(run.back()).next);
    if (!is_shared(nx) || nx == run.front()) break;
    run.push_back(nx);
  }
  if (run.size() < shared.size()) return fail(StickyErrorKind::SharedChainDisconnected);
  return out;
}

HalfEdgeId twin_of(const Object& object, HalfEdgeId h) { return object.half_edges.key(*object.half_edges.at(h).twin); }
HalfEdgeId next_of(const Object& object, HalfEdgeId h) { return object.key(object.half_edges.at(h).next); }

// The merged outer ring: A's ring past the run, then B's ring past the run's twins.
// `WouldCorrupt` when the two do not add up to the rings less the run on both sides.
StickyResult<std::vector<HalfEdgeId>> joined_ring(const Object& object, const SharedRun& s) {
  const std::vector<HalfEdgeId>& run = s.run;
  const std::size_t k = run.size();
  std::vector<HalfEdgeId> joined = collect_chain(object, next_of(object, run[k - 1]), run[0]);
  const std::vector<HalfEdgeId> rest_b =
      collect_chain(object, next_of(object, twin_of(object, run[0])), twin_of(object, run[k - 1]));
  joined.insert(joined.end(), rest_b.begin(), rest_b.end());
  if (2 * k + joined.size() != s.ring_sizes) return fail(StickyErrorKind::WouldCorrupt);
  return joined;
}

// Makes `joined` the outer loop `outer_a` of face A; only links that change are written.
template <class Edits>
void rewire_outer_loop(Edits& ed, const Object& object, const std::vector<HalfEdgeId>& joined, LoopId outer_a,
                       FaceId a) {
  const std::size_t jn = joined.size();
  for (std::size_t i = 0; i < jn; ++i) {
    const HalfEdge& cur = object.half_edges.at(joined[i]);
    const HalfEdgeId next = joined[(i + 1) % jn], prev = joined[(i + jn - 1) % jn];
    if (cur.loop != LoopLink(outer_a) || cur.next != HalfEdgeLink(next) || cur.prev != HalfEdgeLink(prev)) {
      HalfEdge& h = ed.half_edge(joined[i]);
      h.loop = outer_a;
      h.next = next;
      h.prev = prev;
    }
  }
  if (object.loops.at(outer_a).first != HalfEdgeLink(joined[0]) || object.loops.at(outer_a).face != FaceLink(a)) {
    Loop& l = ed.loop(outer_a);
    l.first = joined[0];
    l.face = a;
  }
}

// Removes the run, its twins and their edges, and the vertices strictly inside the run that no
// half-edge leaves any more (the run's two ends stay).
template <class Edits>
void remove_run(Edits& ed, const Object& object, const std::vector<HalfEdgeId>& run, VertexId run_start,
                VertexId run_end) {
  std::vector<VertexId> inner;
  auto note = [&](VertexId v) {
    if (v != run_start && v != run_end) append_once(inner, v);
  };
  std::vector<HalfEdgeId> twins;
  std::vector<EdgeId> run_edges;
  for (HalfEdgeId h : run) {
    twins.push_back(twin_of(object, h));
    run_edges.push_back(object.key(object.half_edges.at(h).edge));
    note(object.key(object.half_edges.at(h).origin));
    note(object.key(object.half_edges.at(twin_of(object, h)).origin));
  }
  for (HalfEdgeId h : run) ed.remove(h);
  for (HalfEdgeId h : twins) ed.remove(h);
  for (EdgeId e : run_edges) ed.remove(e);
  for (VertexId v : inner) {
    if (!ed.is_origin(v)) ed.remove(v);
  }
}

// Gives B's holes to A, then removes B and its outer loop `outer_b`.
template <class Edits>
void absorb_face(Edits& ed, const Object& object, FaceId a, FaceId b, LoopId outer_b, const Face& fb) {
  if (!fb.holes().empty()) {
    Face& fa = ed.face(a);
    for (LoopLink l : fb.holes()) {
      fa.add_hole(l);
      ed.loop(object.key(l)).face = a;
    }
  }
  ed.remove(outer_b);
  ed.remove(b);
}

// Refits A's plane to its merged outer ring, and drops A's cylinder claim unless B made the same
// one. A walk of the ring that does not close is corrupt topology (`WouldCorrupt`).
template <class Edits>
StickyResult<void> refit_merged_face(Edits& ed, const Object& object, FaceId a, LoopId outer_a, const Face& fb) {
  std::vector<Point3> ring;
  HalfEdgeLink h = object.loops.at(outer_a).first;
  do {
    ring.push_back(object.vertices.at(object.half_edges.at(h).origin).pos);
    h = object.half_edges.at(h).next;
    if (ring.size() > object.half_edges.size()) return fail(StickyErrorKind::WouldCorrupt);
  } while (h != HalfEdgeLink(object.loops.at(outer_a).first));
  const auto plane = Plane::from_polygon(ring);
  if (plane || object.faces.at(a).surface() != fb.surface()) {
    Face& fa = ed.face(a);
    if (plane) fa.plane = *plane;
    if (fa.surface() != fb.surface()) fa.set_surface(std::nullopt);
  }
  return {};
}

// The merge of B into A through `ed` (reads go to the object, which `ed` edits in place). The
// refusals before the rewiring leave the object untouched. Removed edges go to `removed_edges`.
template <class Edits>
StickyResult<void> merge_surgery(Edits& ed, const Object& object, FaceId a, FaceId b,
                                 std::vector<EdgeId>& removed_edges) {
  const LoopId outer_a = object.key(object.faces.at(a).outer_loop);
  const LoopId outer_b = object.key(object.faces.at(b).outer_loop);
  const auto found = find_shared_run(ed, object, outer_a, outer_b);
  if (!found) return std::unexpected(found.error());
  const std::vector<HalfEdgeId>& run = found->run;
  const auto joined = joined_ring(object, *found);
  if (!joined) return std::unexpected(joined.error());

  for (HalfEdgeId h : found->shared) removed_edges.push_back(object.key(object.half_edges.at(h).edge));
  const VertexId run_start = object.key(object.half_edges.at(run.front()).origin);
  const VertexId run_end = object.key(object.half_edges.at(next_of(object, run.back())).origin);
  rewire_outer_loop(ed, object, *joined, outer_a, a);
  remove_run(ed, object, run, run_start, run_end);
  for (VertexId v : {run_start, run_end}) {
    if (auto absorbed = straighten(ed, object, a, v)) removed_edges.push_back(*absorbed);
  }
  ed.repair_outgoing();
  const Face fb = object.faces.at(b);
  absorb_face(ed, object, a, b, outer_b, fb);
  if (auto r = refit_merged_face(ed, object, a, outer_a, fb); !r) return r;
  ed.update_watertight();
  return {};
}

}  // namespace

StickyResult<FaceMergeReport> do_merge_faces(Object& object, FaceId a, FaceId b) {
  FaceMergeReport report;
  report.survivor = a;
  report.restore_a = face_restore(object, a);
  report.restore_b = face_restore(object, b);
  DirectEdits ed(object);
  if (auto r = merge_surgery(ed, object, a, b, report.removed_edges); !r) return std::unexpected(r.error());
  return report;
}

StickyResult<FaceMergeReport> merge_faces(Object& object, EdgeId edge) {
  const Edge* e = object.edges.get(edge);
  if (e == nullptr) return fail(StickyErrorKind::UnknownEdge);
  if (!e->twin) return fail(StickyErrorKind::BoundaryEdge);
  const FaceId a = face_of(object, e->first), b = face_of(object, *e->twin);
  if (a == b) return fail(StickyErrorKind::SameFaceOnBothSides);
  if (object.loops.at(object.half_edges.at(e->first).loop).hole ||
      object.loops.at(object.half_edges.at(*e->twin).loop).hole) {
    return fail(StickyErrorKind::BoundaryEdge);
  }
  if (!same_or_opposite(object.faces.at(a).plane.normal, object.faces.at(b).plane.normal) ||
      !b_in_a_plane(object, a, b)) {
    return fail(StickyErrorKind::FacesNotCoplanar);
  }
  Object copy = object;
  auto report = do_merge_faces(copy, a, b);
  if (!report) return report;
  if (!copy.validate()) return fail(StickyErrorKind::WouldCorrupt);
  object = std::move(copy);
  return report;
}

namespace {

// A cheap first test for `mergeable_edge_endpoints` over a whole object, from per-slot tables
// filled in one pass over its loops, half-edges and faces: `may_merge` is false only for edges
// the full test refuses (no twin, a hole loop, one face on both sides, planes neither parallel
// nor opposite), so only the rest need it. Tables describe the object as it was when made.
class MergeFilter {
 public:
  explicit MergeFilter(const Object& o) {
    std::vector<std::uint32_t> loop_face(o.loops.slot_capacity(), kUnknown);
    for (const auto& [lk, l] : o.loops)
      loop_face[lk.index] = l.hole ? kHole : o.faces.contains(l.face) ? l.face.index : kUnknown;
    face_.assign(o.half_edges.slot_capacity(), kUnknown);
    for (const auto& [hk, h] : o.half_edges)
      if (o.loops.contains(h.loop)) face_[hk.index] = loop_face[h.loop.index];
    normal_.assign(o.faces.slot_capacity(), Vec3{});
    for (const auto& [fk, f] : o.faces) normal_[fk.index] = f.plane.normal;
  }

  bool may_merge(const Object& o, EdgeId edge) const {
    const Edge& e = o.edges.at(edge);
    if (!e.twin) return false;
    // Keys that do not resolve are left to the full test, which stops on them.
    if (!o.half_edges.contains(e.first) || !o.half_edges.contains(*e.twin)) return true;
    const std::uint32_t a = face_[e.first.index], b = face_[e.twin->index];
    if (a == kHole || b == kHole) return a == kUnknown || b == kUnknown;
    if (a == kUnknown || b == kUnknown) return true;
    return a != b && same_or_opposite(normal_[a], normal_[b]);
  }

 private:
  static constexpr std::uint32_t kUnknown = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint32_t kHole = kUnknown - 1;
  std::vector<std::uint32_t> face_;  // per half-edge slot: its face's slot, kHole or kUnknown
  std::vector<Vec3> normal_;         // per face slot
};

}  // namespace

std::optional<Seam> mergeable_edge_endpoints(const Object& object, EdgeId edge) {
  const Edge& e = object.edges.at(edge);
  if (!e.twin) return std::nullopt;
  const HalfEdge& h = object.half_edges.at(e.first);
  const HalfEdge& t = object.half_edges.at(*e.twin);
  if (object.loops.at(h.loop).hole || object.loops.at(t.loop).hole) return std::nullopt;
  const FaceId a = object.key(object.loops.at(h.loop).face), b = object.key(object.loops.at(t.loop).face);
  if (a == b) return std::nullopt;
  const Face& fa = object.faces.at(a);
  const Face& fb = object.faces.at(b);
  if (fa.material != fb.material || fa.uv_frame() != fb.uv_frame() || fa.surface() != fb.surface()) return std::nullopt;
  if (!same_or_opposite(fa.plane.normal, fb.plane.normal) || !b_in_a_plane(object, a, b)) return std::nullopt;
  return Seam{object.vertices.at(h.origin).pos, object.vertices.at(t.origin).pos};
}

std::vector<Seam> coplanar_edge_segments(const Object& object) {
  std::vector<Seam> out;
  const MergeFilter filter(object);
  for (EdgeId e : object.edges.keys()) {
    if (!filter.may_merge(object, e)) continue;
    if (auto s = mergeable_edge_endpoints(object, e)) out.push_back(*s);
  }
  return out;
}

namespace {

// The protected seams in a uniform grid, so a midpoint is tested only against seams whose box
// (grown well past the 1e-9 of `point_on_segment` and its rounding) holds it. A seam spanning
// many cells, or with a coordinate that is not finite, is tested for every point. The answer is
// exactly that of testing every seam.
class SeamGrid {
 public:
  explicit SeamGrid(std::span<const Seam> seams) : seams_(seams) {
    std::vector<std::size_t> boxed;
    for (std::size_t i = 0; i < seams.size(); ++i) {
      const auto [lo, hi] = grown_box(seams[i]);
      if (!(lo.is_finite() && hi.is_finite())) {
        everywhere_.push_back(i);
        continue;
      }
      boxed.push_back(i);
      for (int k = 0; k < 3; ++k) {
        lo_[k] = std::min(lo_[k], coord(lo, k));
        hi_[k] = std::max(hi_[k], coord(hi, k));
      }
    }
    if (boxed.empty()) return;
    const double extent = std::max({hi_[0] - lo_[0], hi_[1] - lo_[1], hi_[2] - lo_[2]});
    const double per_axis = std::ceil(std::sqrt(double(boxed.size())));
    cell_ = extent > 0.0 ? extent / per_axis : 1.0;
    for (int k = 0; k < 3; ++k) count_[k] = cell_of(hi_[k], k) + 1;
    for (std::size_t i : boxed) {
      const auto [lo, hi] = grown_box(seams[i]);
      std::array<std::uint64_t, 3> a{}, b{};
      double cells = 1.0;
      for (int k = 0; k < 3; ++k) {
        a[k] = cell_of(coord(lo, k), k);
        b[k] = cell_of(coord(hi, k), k);
        cells *= double(b[k] - a[k] + 1);
      }
      if (cells > kMaxCellsPerSeam) {
        everywhere_.push_back(i);
        continue;
      }
      for (std::uint64_t z = a[2]; z <= b[2]; ++z) {
        for (std::uint64_t y = a[1]; y <= b[1]; ++y) {
          for (std::uint64_t x = a[0]; x <= b[0]; ++x) cells_.emplace_back(key(x, y, z), i);
        }
      }
    }
    std::sort(cells_.begin(), cells_.end());
  }

  /// Some seam has `p` on it.
  bool covers(const Point3& p) const {
    auto on = [&](std::size_t i) { return point_on_segment(p, seams_[i].first, seams_[i].second); };
    if (std::any_of(everywhere_.begin(), everywhere_.end(), on)) return true;
    if (cells_.empty()) return false;
    for (int k = 0; k < 3; ++k) {
      if (!(coord(p, k) >= lo_[k] && coord(p, k) <= hi_[k])) return false;
    }
    const std::uint64_t c = key(cell_of(p.x, 0), cell_of(p.y, 1), cell_of(p.z, 2));
    auto it = std::lower_bound(cells_.begin(), cells_.end(), std::pair<std::uint64_t, std::size_t>{c, 0});
    for (; it != cells_.end() && it->first == c; ++it) {
      if (on(it->second)) return true;
    }
    return false;
  }

 private:
  static constexpr double kMaxCellsPerSeam = 64.0;
  static constexpr double kMaxCell = 1 << 20;  // cell indices stay small; keys never overflow
  static double coord(const Point3& p, int k) { return k == 0 ? p.x : k == 1 ? p.y : p.z; }
  static std::pair<Point3, Point3> grown_box(const Seam& s) {
    const double size = std::max({std::fabs(s.first.x), std::fabs(s.first.y), std::fabs(s.first.z),
                                  std::fabs(s.second.x), std::fabs(s.second.y), std::fabs(s.second.z)});
    const double m = 1e-8 + 1e-12 * size;
    return {
        {std::min(s.first.x, s.second.x) - m, std::min(s.first.y, s.second.y) - m, std::min(s.first.z, s.second.z) - m},
        {std::max(s.first.x, s.second.x) + m, std::max(s.first.y, s.second.y) + m,
         std::max(s.first.z, s.second.z) + m}};
  }
  // Monotone in v, so a point inside a box falls in one of the box's cells.
  std::uint64_t cell_of(double v, int k) const {
    const double c = std::floor((v - lo_[k]) / cell_);
    if (!(c > 0.0)) return 0;
    return c < kMaxCell ? static_cast<std::uint64_t>(c) : static_cast<std::uint64_t>(kMaxCell);
  }
  std::uint64_t key(std::uint64_t x, std::uint64_t y, std::uint64_t z) const {
    return (z * count_[1] + y) * count_[0] + x;
  }

  std::span<const Seam> seams_;
  std::vector<std::size_t> everywhere_;
  std::vector<std::pair<std::uint64_t, std::size_t>> cells_;  // (cell, seam), sorted
  std::array<double, 3> lo_{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi_{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  std::array<std::uint64_t, 3> count_{1, 1, 1};
  double cell_ = 1.0;
};

// Every segment the two faces of `e` share, as a half-edge y of the first face's loop and the
// next one; one whose midpoint lies on a protected seam keeps the pair apart. On a valid object
// (twins and loop fields agree) the shared half-edges are found from the shorter loop.
bool on_protected_seam(const Object& object, EdgeId e, const SeamGrid& grid, bool valid_object) {
  const Edge& edge = object.edges.at(e);
  const LoopLink la = object.half_edges.at(edge.first).loop;
  const LoopLink lb = object.half_edges.at(*edge.twin).loop;
  auto shared_covered = [&](HalfEdgeLink y) {
    const HalfEdge& hy = object.half_edges.at(y);
    const Point3 p = object.vertices.at(hy.origin).pos;
    const Point3 q = object.vertices.at(object.half_edges.at(hy.next).origin).pos;
    return grid.covers(p + (q - p) * 0.5);
  };
  // Both rings in step until the shorter one closes.
  const HalfEdgeLink first_a = object.loops.at(la).first, first_b = object.loops.at(lb).first;
  HalfEdgeLink ya = first_a, yb = first_b;
  while (valid_object) {
    ya = object.half_edges.at(ya).next;
    yb = object.half_edges.at(yb).next;
    if (ya == first_a || yb == first_b) break;
  }
  const bool from_a = !valid_object || ya == first_a;
  const LoopLink other = from_a ? lb : la;
  const HalfEdgeLink first = from_a ? first_a : first_b;
  HalfEdgeLink y = first;
  do {
    const HalfEdge& hy = object.half_edges.at(y);
    if (hy.twin && object.half_edges.at(*hy.twin).loop == other && shared_covered(from_a ? y : *hy.twin)) return true;
    y = hy.next;
  } while (y != first);
  return false;
}

// The sweep one merge at a time on a copy validated as a whole: the reference behaviour, kept
// for objects that do not validate to begin with.
void merge_coplanar_faces_by_copies(Object& object, std::span<const Seam> seams) {
  const SeamGrid grid(seams);
  bool merged = true;
  while (merged) {
    merged = false;
    for (EdgeId e : object.edges.key_list()) {
      if (!object.edges.contains(e) || !mergeable_edge_endpoints(object, e)) continue;
      if (!seams.empty() && on_protected_seam(object, e, grid, false)) continue;
      if (merge_faces(object, e)) merged = true;
    }
  }
}

// First-touch values and removals of one store during one merge, so the merge can be taken back
// exactly (slots, versions and free list).
template <class K, class V>
struct StoreJournal {
  SlotMap<K, V>* map = nullptr;
  std::vector<std::uint32_t> seen;       // per slot: the merge that saved it
  std::vector<std::pair<K, V>> saved;    // values before the merge, of every touched record
  std::vector<std::pair<K, V>> removed;  // in removal order, as they were when removed

  void attach(SlotMap<K, V>& m) {
    map = &m;
    seen.assign(m.slot_capacity(), 0);
  }
  void save(K k, std::uint32_t stamp) {
    if (seen[k.index] == stamp) return;
    seen[k.index] = stamp;
    saved.emplace_back(k, map->at(k));
  }
  bool remove(K k, std::uint32_t stamp) {
    if (!map->contains(k)) return false;
    save(k, stamp);
    removed.emplace_back(k, *map->remove(k));
    return true;
  }
  void rollback() {
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) map->restore_removed(it->first, std::move(it->second));
    for (auto& [k, v] : saved) map->at_mut(k) = std::move(v);
    clear();
  }
  void clear() {
    saved.clear();
    removed.clear();
  }
};

// In-place merges for the sweep on a valid object: each merge is journalled, checked where it
// changed the object (which on a valid object is what validating the whole object finds), and
// taken back when that check fails. Nothing is inserted during a sweep, so slot-indexed tables
// sized once stay large enough. Faces leave their shells once, at `finish`.
class SweepEdits {
 public:
  static constexpr bool kLoopFieldsHold = true;
  explicit SweepEdits(Object& o) : obj_(o) {
    half_edges_.attach(o.half_edges);
    edges_.attach(o.edges);
    vertices_.attach(o.vertices);
    loops_.attach(o.loops);
    faces_.attach(o.faces);
    leaving_.resize(o.vertices.slot_capacity());
    for (const auto& [hk, he] : o.half_edges) {
      leaving_[he.origin.index].push_back(hk);
      if (!he.twin) ++twinless_;
    }
    loop_seen_.assign(o.loops.slot_capacity(), 0);
    mark_.assign(o.half_edges.slot_capacity(), 0);
    half_edge_check_.assign(o.half_edges.slot_capacity(), 0);
    edge_check_.assign(o.edges.slot_capacity(), 0);
  }

  HalfEdge& half_edge(HalfEdgeId h) {
    half_edges_.save(h, stamp_);
    touch_loop(obj_.half_edges.at(h).loop);
    return obj_.half_edges.at_mut(h);
  }
  Edge& edge(EdgeId e) {
    edges_.save(e, stamp_);
    return obj_.edges.at_mut(e);
  }
  Vertex& vertex(VertexId v) {
    vertices_.save(v, stamp_);
    return obj_.vertices.at_mut(v);
  }
  Loop& loop(LoopId l) {
    touch_loop(l);
    loops_.save(l, stamp_);
    return obj_.loops.at_mut(l);
  }
  Face& face(FaceId f) {
    faces_.save(f, stamp_);
    return obj_.faces.at_mut(f);
  }
  void remove(HalfEdgeId h) {
    if (!obj_.half_edges.contains(h)) return;
    touch_loop(obj_.half_edges.at(h).loop);
    std::vector<HalfEdgeId>& out = leaving_[obj_.half_edges.at(h).origin.index];
    std::erase(out, h);
    half_edges_.remove(h, stamp_);
  }
  void remove(EdgeId e) { edges_.remove(e, stamp_); }
  void remove(VertexId v) { vertices_.remove(v, stamp_); }
  void remove(LoopId l) {
    if (obj_.loops.contains(l)) touch_loop(l);
    loops_.remove(l, stamp_);
  }
  void remove(FaceId f) {
    if (faces_.remove(f, stamp_)) dead_faces_.push_back(f);
  }
  const std::vector<HalfEdgeId>& leaving(VertexId v) const { return leaving_[v.index]; }
  bool is_origin(VertexId v) const { return !leaving_[v.index].empty(); }
  void repair_outgoing() {
    for (const auto& [hk, old] : half_edges_.saved) {
      if (obj_.half_edges.contains(hk)) continue;
      const Vertex* v = obj_.vertices.get(old.origin);
      if (v == nullptr || obj_.half_edges.contains(v->outgoing)) continue;
      if (!leaving_[old.origin.index].empty())
        vertex(obj_.key(old.origin)).outgoing = leaving_[old.origin.index].back();
    }
  }
  void update_watertight() {
    long delta = 0;
    for (const auto& [hk, old] : half_edges_.saved) {
      if (!old.twin) --delta;
      if (const HalfEdge* now = obj_.half_edges.get(hk); now != nullptr && !now->twin) ++delta;
    }
    pending_twinless_ = static_cast<std::size_t>(static_cast<long>(twinless_) + delta);
    obj_.watertight =
        !obj_.half_edges.empty() && pending_twinless_ == 0 ? WatertightState::Watertight : WatertightState::Open;
  }

  /// Starts a merge attempt.
  void begin() {
    ++stamp_;
    watertight_before_ = obj_.watertight;
    dead_before_ = dead_faces_.size();
    touched_loops_.clear();
  }
  /// Keeps the attempt.
  void commit() {
    twinless_ = pending_twinless_;
    clear_journals();
  }
  /// Takes the attempt back: the object is as it was at `begin`.
  void rollback() {
    for (auto it = half_edges_.removed.rbegin(); it != half_edges_.removed.rend(); ++it) {
      std::vector<HalfEdgeId>& out = leaving_[it->second.origin.index];
      out.insert(std::upper_bound(out.begin(), out.end(), it->first,
                                  [](HalfEdgeId x, HalfEdgeId y) { return x.index < y.index; }),
                 it->first);
    }
    half_edges_.rollback();
    edges_.rollback();
    vertices_.rollback();
    loops_.rollback();
    faces_.rollback();
    obj_.watertight = watertight_before_;
    dead_faces_.resize(dead_before_);
  }
  /// Takes the merged faces out of their shells, keeping the order of the rest.
  void finish() {
    if (dead_faces_.empty()) return;
    // No face is added while merging, so a dead face's slot stays vacant.
    std::vector<char> dead(obj_.faces.slot_capacity(), 0);
    for (FaceId f : dead_faces_) dead[f.index] = 1;
    for (auto [sk, s] : obj_.shells) {
      std::erase_if(s.faces, [&](FaceLink f) { return dead[f.index] != 0; });
    }
  }

  /// What validating the whole object would find, given it was valid at `begin`: the checks of
  /// every record the merge changed or whose neighbours it changed.
  bool changes_valid();
  /// Notes a loop about to change, with its length before the change.
  void note_loop(LoopId l, std::size_t len) {
    if (loop_seen_[l.index] == stamp_) return;
    loop_seen_[l.index] = stamp_;
    touched_loops_.emplace_back(l, len);
  }

 private:
  void clear_journals() {
    half_edges_.clear();
    edges_.clear();
    vertices_.clear();
    loops_.clear();
    faces_.clear();
  }
  void touch_loop(LoopLink l) {
    if (loop_seen_[l.index] == stamp_) return;
    std::size_t len = 0;
    const HalfEdgeLink first = obj_.loops.at(l).first;
    HalfEdgeLink h = first;
    do {
      ++len;
      h = obj_.half_edges.at(h).next;
    } while (h != first);
    note_loop(obj_.loops.key(l), len);
  }
  bool half_edge_valid(HalfEdgeId hk) const;
  bool edge_valid(EdgeId ek) const;
  // Walks a live loop as validation does; its length, or nothing when the walk is broken.
  std::optional<std::size_t> loop_walk(LoopId lk);

  Object& obj_;
  StoreJournal<HalfEdgeId, HalfEdge> half_edges_;
  StoreJournal<EdgeId, Edge> edges_;
  StoreJournal<VertexId, Vertex> vertices_;
  StoreJournal<LoopId, Loop> loops_;
  StoreJournal<FaceId, Face> faces_;
  std::vector<std::vector<HalfEdgeId>> leaving_;  // per vertex slot, live half-edges in slot order
  std::vector<std::uint32_t> loop_seen_;
  std::vector<std::pair<LoopId, std::size_t>> touched_loops_;  // with their lengths before
  std::vector<std::uint32_t> mark_;                            // per half-edge slot: walk stamp
  std::vector<std::uint32_t> half_edge_check_, edge_check_;    // per slot: merge that queued it
  std::uint32_t mark_stamp_ = 0;
  std::vector<FaceId> dead_faces_;
  std::size_t dead_before_ = 0;
  std::size_t twinless_ = 0, pending_twinless_ = 0;
  WatertightState watertight_before_ = WatertightState::Open;
  std::uint32_t stamp_ = 0;
};

bool SweepEdits::half_edge_valid(HalfEdgeId hk) const {
  const Object& o = obj_;
  const HalfEdge& h = o.half_edges.at(hk);
  if (!o.vertices.contains(h.origin)) return false;
  const HalfEdge* next = o.half_edges.get(h.next);
  const HalfEdge* prev = o.half_edges.get(h.prev);
  const HalfEdgeLink self(hk);
  if (next == nullptr || prev == nullptr || next->prev != self || prev->next != self) return false;
  if (!o.loops.contains(h.loop)) return false;
  const Edge* edge = o.edges.get(h.edge);
  if (edge == nullptr || (HalfEdgeLink(edge->first) != self && !(edge->twin && HalfEdgeLink(*edge->twin) == self)))
    return false;
  if (h.twin) {
    const HalfEdge* t = o.half_edges.get(*h.twin);
    if (t == nullptr || *h.twin == self || t->twin != self || t->edge != h.edge || t->origin != next->origin)
      return false;
  }
  return true;
}

bool SweepEdits::edge_valid(EdgeId ek) const {
  const Object& o = obj_;
  const Edge& e = o.edges.at(ek);
  const HalfEdge* first = o.half_edges.get(e.first);
  if (first == nullptr || first->edge != EdgeLink(ek)) return false;
  const bool both_absent = !e.twin && !first->twin && !e.soft;
  const bool both_same = e.twin && first->twin && HalfEdgeLink(*e.twin) == *first->twin;
  if (!both_absent && !both_same) return false;
  if (e.twin) {
    const HalfEdge* tw = o.half_edges.get(*e.twin);
    if (tw == nullptr || tw->edge != EdgeLink(ek) || tw->twin != HalfEdgeLink(e.first)) return false;
  }
  return o.edge_curve_fits(ek);
}

std::optional<std::size_t> SweepEdits::loop_walk(LoopId lk) {
  const Object& o = obj_;
  const HalfEdgeLink first = o.loops.at(lk).first;
  if (!o.half_edges.contains(first)) return std::nullopt;
  ++mark_stamp_;
  HalfEdgeLink h = first;
  std::size_t steps = 0;
  while (true) {
    const HalfEdge* he = o.half_edges.get(h);
    if (he == nullptr || he->loop != LoopLink(lk) || mark_[h.index] == mark_stamp_) return std::nullopt;
    mark_[h.index] = mark_stamp_;
    h = he->next;
    ++steps;
    if (h == first) return steps;
    if (steps >= o.half_edges.size()) return std::nullopt;
  }
}

bool SweepEdits::changes_valid() {
  const Object& o = obj_;
  // Half-edges whose own links changed, or that point at a record that changed or went. One
  // that only moved to another loop keeps its links; the loop walks below cover the move.
  std::vector<HalfEdgeId> hs;
  std::vector<EdgeId> es;
  std::vector<VertexLink> vs;
  auto add_half_edge = [&](HalfEdgeLink h) {
    if (o.half_edges.contains(h) && half_edge_check_[h.index] != stamp_) {
      half_edge_check_[h.index] = stamp_;
      hs.push_back(o.half_edges.key(h));
    }
  };
  auto add_edge = [&](EdgeLink e) {
    if (o.edges.contains(e) && edge_check_[e.index] != stamp_) {
      edge_check_[e.index] = stamp_;
      es.push_back(o.edges.key(e));
    }
  };
  for (const auto& [hk, old] : half_edges_.saved) {
    if (const HalfEdge* now = o.half_edges.get(hk)) {
      HalfEdge moved = old;
      moved.loop = now->loop;
      if (moved == *now) {
        if (!o.loops.contains(now->loop)) return false;
        touch_loop(now->loop);
        continue;
      }
    }
    add_half_edge(hk);
    add_half_edge(old.next);
    add_half_edge(old.prev);
    if (old.twin) add_half_edge(*old.twin);
    add_edge(old.edge);
    vs.push_back(old.origin);
  }
  for (const auto& [ek, old] : edges_.saved) {
    add_half_edge(old.first);
    if (old.twin) add_half_edge(*old.twin);
    add_edge(ek);
  }
  for (HalfEdgeId h : hs) {
    if (!half_edge_valid(h)) return false;
  }
  for (HalfEdgeId h : hs) add_edge(o.half_edges.at(h).edge);
  for (EdgeId e : es) {
    if (!edge_valid(e)) return false;
  }

  // Loops: every changed loop is still one closed cycle, and together they reach every
  // half-edge they held before but the removed ones. A loop a half-edge moved into counts too.
  for (HalfEdgeId h : hs) touch_loop(o.half_edges.at(h).loop);
  std::size_t before = 0, after = 0;
  std::vector<FaceId> fs;
  for (const auto& [lk, len] : touched_loops_) {
    before += len;
    const Loop* l = o.loops.get(lk);
    if (l == nullptr) continue;
    const auto walked = loop_walk(lk);
    if (!walked) return false;
    after += *walked;
    const Face* f = o.faces.get(l->face);
    if (f == nullptr) return false;
    if (f->outer_loop != LoopLink(lk) && std::ranges::find(f->holes(), LoopLink(lk)) == f->holes().end()) {
      return false;
    }
    fs.push_back(o.key(l->face));
  }
  if (after + half_edges_.removed.size() != before) return false;

  for (const auto& [fk, old] : faces_.saved) fs.push_back(fk);
  std::sort(fs.begin(), fs.end());
  fs.erase(std::unique(fs.begin(), fs.end()), fs.end());
  for (FaceId f : fs) {
    if (o.faces.contains(f) && !o.validate_face(f)) return false;
  }

  // Vertices that lost a half-edge or changed their link: still linked, still used.
  for (const auto& [vk, old] : vertices_.removed) {
    if (!leaving_[vk.index].empty()) return false;
  }
  for (const auto& [vk, old] : vertices_.saved) vs.push_back(vk);
  for (VertexLink vk : vs) {
    const Vertex* v = o.vertices.get(vk);
    if (v == nullptr) continue;
    const HalfEdge* out = o.half_edges.get(v->outgoing);
    if (out == nullptr || out->origin != vk || leaving_[vk.index].empty()) return false;
  }
  return true;
}

}  // namespace

void merge_coplanar_faces(Object& object, std::span<const Seam> seams, SweepInput input) {
  if (input == SweepInput::Unchecked && !object.validate()) {
    merge_coplanar_faces_by_copies(object, seams);
    return;
  }
  // The journal is set up at the first merge tried: most sweeps try none. Each pass reads the
  // edges through a filter made at its start, until its first try changes the object.
  std::optional<SweepEdits> ed;
  const SeamGrid grid(seams);
  std::vector<EdgeId> removed_edges;
  bool merged = true;
  while (merged) {
    merged = false;
    std::optional<MergeFilter> filter(std::in_place, object);
    for (EdgeId e : object.edges.key_list()) {
      if (!object.edges.contains(e)) continue;
      if (filter && !filter->may_merge(object, e)) continue;
      if (!mergeable_edge_endpoints(object, e)) continue;
      if (!seams.empty() && on_protected_seam(object, e, grid, true)) continue;
      const Edge& edge = object.edges.at(e);
      const FaceId a = face_of(object, edge.first), b = face_of(object, *edge.twin);
      if (!ed) ed.emplace(object);
      filter.reset();
      ed->begin();
      removed_edges.clear();
      if (merge_surgery(*ed, object, a, b, removed_edges) && ed->changes_valid()) {
        ed->commit();
        merged = true;
      } else {
        ed->rollback();
      }
    }
  }
  if (ed) ed->finish();
}

}  // namespace zuv::kernel::ops
