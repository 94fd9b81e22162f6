// State proofs, anchors and the pre-merge path of the object kernel history.
#include "kernel/history/proof.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <map>
#include <set>

#include "kernel/base/error.hpp"

namespace zuv::kernel {

namespace {

constexpr double kPointSq = 1e-18;           // squared point tolerance of 1e-9
// For unit normals the dot product is the cosine of the angle between them, so this bound accepts
// about 4.5e-5 radians of tilt and rejects an opposite normal, whose product is -1.
constexpr double kSameNormal = 0.999999999;  // anchor normals agree

// Comparing squares avoids a root: points 5e-10 apart give 2.5e-19 and pass, points 2e-9 apart
// give 4e-18 and fail. A NaN coordinate makes the comparison false, so such a point is not even
// close to itself.
bool close(const Point3& a, const Point3& b) { return (a - b).length_squared() <= kPointSq; }

// Proof entries are bucketed by outer ring length and a grid cell of the ring's centroid. Two
// rings that match point for point within 1e-9 have centroids within about 1e-9 plus rounding,
// far below the cell size, so a match lies in the live ring's cell or a neighbouring one.
constexpr double kCell = 1e-4;

using CellKey = std::array<double, 3>;
using BucketKey = std::pair<std::size_t, CellKey>;

// The average does not depend on where the ring starts, apart from rounding, so rotated copies of
// a ring land in the same or an adjacent cell. Flooring keeps cells equally wide across zero: a
// mean of 0.00025 gives cell 2 and -0.00005 gives cell -1. The cell stays a double, so a huge
// coordinate needs no integer conversion that could overflow.
std::optional<CellKey> centroid_cell(const std::vector<Point3>& ring) {
  if (ring.empty()) return std::nullopt;
  Vec3 sum{0.0, 0.0, 0.0};
  for (const Point3& p : ring) sum = sum + Vec3{p.x, p.y, p.z};
  const double n = static_cast<double>(ring.size());
  const CellKey key{std::floor(sum.x / n / kCell), std::floor(sum.y / n / kCell), std::floor(sum.z / n / kCell)};
  // A ring with a coordinate that is not finite never matches anything.
  for (double k : key)
    if (!std::isfinite(k)) return std::nullopt;
  return key;
}

// The two vectors run in parallel: entry k of both describes the same corner, which lets a match
// found on points be applied to vertices.
struct LiveRing {
  std::vector<VertexId> vertices;
  std::vector<Point3> points;
};

LiveRing live_ring(const Object& object, LoopLink loop) {
  LiveRing ring;
  for (HalfEdgeId h : object.loop_half_edges(loop)) {
    const VertexId v = object.key(object.half_edges.at(h).origin);
    ring.vertices.push_back(v);
    ring.points.push_back(object.vertices.at(v).pos);
  }
  return ring;
}

// A copy of the face's rings taken before matching, with holes in the order the face lists them.
struct LiveFace {
  FaceId face;
  LiveRing outer;
  std::vector<LiveRing> holes;
};

// Pairs every live hole with the first untaken proof hole that matches it under some rotation.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> pair_holes(const LiveFace& live,
                                                                           const FaceProof& entry) {
  // Entry h belongs to live hole h. If the live holes are A, B and the proof lists B, A, the
  // result is (1, shift of A), (0, shift of B). The caller has already compared the hole counts,
  // so a full result uses up the proof's holes too.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // (proof hole, shift) per live hole
  std::vector<bool> taken(entry.holes.size(), false);
  for (const LiveRing& hole : live.holes) {
    bool found = false;
    for (std::size_t j = 0; j < entry.holes.size() && !found; ++j) {
      if (taken[j]) continue;
      if (auto s = ring_match_shift(hole.points, entry.holes[j])) {
        taken[j] = true;
        pairs.emplace_back(j, *s);
        found = true;
      }
    }
    if (!found) return std::nullopt;
  }
  return pairs;
}

// Gives every vertex of the live ring its target; false when a vertex already has another one.
bool assign_targets(std::vector<std::optional<Point3>>& targets, const LiveRing& ring,
                    const std::vector<Point3>& recorded, std::size_t shift) {
  // The shift comes from ring_match_shift, so both rings have n points. With n = 4 and shift 3,
  // live corner 0 takes recorded point 3 and corner 1 wraps round to point 0.
  const std::size_t n = recorded.size();
  for (std::size_t k = 0; k < ring.vertices.size(); ++k) {
    const Point3& target = recorded[(shift + k) % n];
    auto& slot = targets[ring.vertices[k].index];
    if (slot) {
      // Neighbouring faces share vertices, so a slot is often filled already. The first target
      // stays, and a later face must agree with it within the tolerance.
      if (!close(*slot, target)) return false;
    } else {
      slot = target;
    }
  }
  return true;
}

// Start point and direction are ignored here, unlike in ring_match_shift. The anchor is taken by
// value because matched points are struck from it, so a repeated point needs as many partners.
// Leftover anchor points are not noticed, so callers must compare the sizes first.
bool rings_match_as_sets(const std::vector<Point3>& ring, std::vector<Point3> anchor) {
  for (const Point3& p : ring) {
    auto it = std::find_if(anchor.begin(), anchor.end(), [&](const Point3& q) { return close(p, q); });
    if (it == anchor.end()) return false;
    *it = anchor.back();
    // The last point has just been copied over the matched one, so dropping the tail removes the
    // match without shifting the rest.
    anchor.pop_back();
  }
  return true;
}

}  // namespace

StateProof StateProof::of(const Object& object) {
  StateProof proof;
  proof.faces.reserve(object.faces.size());
  for (const auto& [id, face] : object.faces) {
    FaceProof fp{face.surface(), object.loop_positions(face.outer_loop), {}, face.plane};
    fp.holes.reserve(face.holes().size());
    for (LoopLink hole : face.holes()) fp.holes.push_back(object.loop_positions(hole));
    proof.faces.push_back(std::move(fp));
  }
  return proof;
}

std::optional<std::size_t> ring_match_shift(const std::vector<Point3>& a, const std::vector<Point3>& b) {
  const std::size_t n = a.size();
  // Ruling out n = 0 here also keeps the modulo below defined.
  if (n == 0 || b.size() != n) return std::nullopt;
  // For a = P, Q, R and b = R, P, Q, shift 0 fails at P against R, while shift 1 compares P, Q, R
  // with b[1], b[2], b[0] and is returned.
  for (std::size_t s = 0; s < n; ++s) {
    bool all = true;
    for (std::size_t k = 0; k < n && all; ++k) all = close(a[k], b[(k + s) % n]);
    if (all) return s;
  }
  return std::nullopt;
}

// Works in two stages: pair the faces using copied rings while collecting targets, then write to
// the object. A failure while pairing leaves the object untouched; a failed validation at the end
// comes after the writes.
bool StateProof::verify_and_align(Object& object) const {
  std::vector<LiveFace> live;
  live.reserve(object.faces.size());
  for (const auto& [id, face] : object.faces) {
    LiveFace lf{id, live_ring(object, face.outer_loop), {}};
    for (LoopLink hole : face.holes()) lf.holes.push_back(live_ring(object, hole));
    live.push_back(std::move(lf));
  }
  // Equal counts, together with the used flags below, turn the pairing into a one-to-one match, so
  // no proof entry can be left over.
  if (live.size() != faces.size()) return false;

  std::map<BucketKey, std::vector<std::size_t>> buckets;  // entries ascending within a bucket
  for (std::size_t i = 0; i < faces.size(); ++i)
    if (auto cell = centroid_cell(faces[i].outer)) buckets[{faces[i].outer.size(), *cell}].push_back(i);

  std::vector<bool> used(faces.size(), false);
  // Indexed by vertex slot, hence sized by slot capacity rather than by the number of live
  // vertices.
  std::vector<std::optional<Point3>> targets(object.vertices.slot_capacity());
  struct Assignment {
    FaceId face;
    std::size_t entry;
  };
  std::vector<Assignment> assignments;
  assignments.reserve(live.size());
  std::vector<std::size_t> candidates;

  for (const LiveFace& lf : live) {
    const auto cell = centroid_cell(lf.outer.points);
    if (!cell) return false;
    candidates.clear();
    // Tiny differences can push a centroid over a cell border: means of 0.99999 and 1.00001 cells
    // floor to 0 and 1. Probing the 27 surrounding cells finds the entry on either side.
    for (double dx = -1; dx <= 1; ++dx)
      for (double dy = -1; dy <= 1; ++dy)
        for (double dz = -1; dz <= 1; ++dz) {
          const CellKey probe{(*cell)[0] + dx, (*cell)[1] + dy, (*cell)[2] + dz};
          if (auto it = buckets.find({lf.outer.points.size(), probe}); it != buckets.end())
            candidates.insert(candidates.end(), it->second.begin(), it->second.end());
        }
    // Huge coordinates can make neighbouring probes land on one cell: drop repeats.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    bool taken = false;
    // After the sort, entries from different cells are back in proof order, so 7, 2, 5 are tried
    // as 2, 5, 7 and the lowest fitting entry wins.
    for (std::size_t i : candidates) {
      if (used[i]) continue;
      const FaceProof& entry = faces[i];
      if (entry.holes.size() != lf.holes.size()) continue;
      const auto shift = ring_match_shift(lf.outer.points, entry.outer);
      if (!shift) continue;
      const auto pairs = pair_holes(lf, entry);
      if (!pairs) continue;
      // A conflict ends the verification instead of moving on to the next entry, because part of
      // this ring's targets may already be stored.
      if (!assign_targets(targets, lf.outer, entry.outer, *shift)) return false;
      for (std::size_t h = 0; h < lf.holes.size(); ++h) {
        const auto [j, s] = (*pairs)[h];
        if (!assign_targets(targets, lf.holes[h], entry.holes[j], s)) return false;
      }
      assignments.push_back({lf.face, i});
      used[i] = true;
      taken = true;
      break;
    }
    if (!taken) return false;
  }

  // Positions change only now that every face is paired. A vertex that lies on no ring has no
  // target and keeps its position.
  for (auto [id, v] : object.vertices)
    if (const auto& t = targets[id.index]) v.pos = *t;
  for (const Assignment& a : assignments) {
    Face& f = object.faces.at_mut(a.face);
    f.plane = faces[a.entry].plane;
    f.set_surface(faces[a.entry].surface);
  }
  // Validation has to come last, since the moved vertices and the replaced planes must be judged
  // together.
  return object.validate().has_value();
}

OpAnchor anchor_of(const Object& object, const KernelOp& op) {
  if (const auto* m = std::get_if<kernel_op::MergeFaces>(&op)) {
    const auto ends = object.edge_endpoints(m->edge);
    ZUV_INVARIANT(ends.has_value(), "anchored op holds a fresh handle from its report");
    return op_anchor::Edge{ends->first, ends->second};
  }
  // The dereference relies on every operation other than MergeFaces having a target face.
  const FaceId face = *target_face(op);
  const Face* f = object.faces.get(face);
  ZUV_INVARIANT(f != nullptr, "anchored op holds a fresh handle from its report");
  return op_anchor::Face{f->plane.normal, object.loop_positions(f->outer_loop)};
}

std::expected<KernelOp, HistoryError> re_anchor(const Object& object, const KernelOp& op, const OpAnchor& anchor) {
  if (std::holds_alternative<kernel_op::MergeFaces>(op)) {
    const auto* a = std::get_if<op_anchor::Edge>(&anchor);
    if (a != nullptr) {
      for (const EdgeId e : object.edges.keys()) {
        const auto ends = object.edge_endpoints(e);
        ZUV_INVARIANT(ends.has_value(), "iterating live edge ids");
        const auto& [p, q] = *ends;
        // An edge has no preferred direction here, so its ends may match the anchor either way
        // round.
        if ((close(p, a->a) && close(q, a->b)) || (close(p, a->b) && close(q, a->a))) return kernel_op::MergeFaces{e};
      }
    }
    return std::unexpected(HistoryError::inverse_failed(ops::StickyError(ops::StickyErrorKind::UnknownEdge)));
  }

  // This choice affects only which error family reports a missing face, not the search.
  const bool sticky = std::holds_alternative<kernel_op::SplitFace>(op) ||
                      std::holds_alternative<kernel_op::SplitFaceInner>(op) ||
                      std::holds_alternative<kernel_op::MergeInnerFace>(op);
  const auto not_found = [&] {
    if (sticky) return HistoryError::inverse_failed(ops::StickyError(ops::StickyErrorKind::UnknownFace));
    return HistoryError::inverse_failed(ops::PushPullError::UnknownFace);
  };
  const auto* a = std::get_if<op_anchor::Face>(&anchor);
  if (a == nullptr) return std::unexpected(not_found());
  for (const auto& [id, face] : object.faces) {
    // Written as a negated >= so that a NaN product skips the face; a plain < would let it
    // through.
    if (!(a->normal.dot(face.plane.normal) >= kSameNormal)) continue;
    const auto ring = object.loop_positions(face.outer_loop);
    if (ring.size() != a->ring.size()) continue;
    if (rings_match_as_sets(ring, a->ring)) return with_target_face(op, id);
  }
  return std::unexpected(not_found());
}

// Collects the half-edges of one face's outer loop whose twins lie on the other's, finds where
// that run begins, walks it and puts the result in a fixed direction. Hole loops are not searched.
std::vector<Point3> reconstruct_merge_path(const Object& object, EdgeId edge) {
  const Edge* e = object.edges.get(edge);
  if (e == nullptr || !e->twin) return {};
  const HalfEdge& h = object.half_edges.at(e->first);
  const FaceId f1 = object.key(object.loops.at(h.loop).face);
  const FaceId f2 = object.key(object.loops.at(object.half_edges.at(*e->twin).loop).face);
  if (f1 == f2) return {};

  const auto ring1 = object.loop_half_edges(object.faces.at(f1).outer_loop);
  const auto ring2 = object.loop_half_edges(object.faces.at(f2).outer_loop);
  const std::set<HalfEdgeId> in2(ring2.begin(), ring2.end());
  std::set<HalfEdgeId> shared;
  for (HalfEdgeId x : ring1) {
    const auto& t = object.half_edges.at(x).twin;
    if (t && in2.contains(object.half_edges.key(*t))) shared.insert(x);
  }
  if (shared.empty()) return {};

  std::optional<HalfEdgeId> start;
  // A run begins at a shared half-edge whose predecessor is not shared. If the whole loop is
  // shared there is no such half-edge, and the result is empty.
  for (HalfEdgeId x : shared)  // ascending key order
    if (!shared.contains(object.key(object.half_edges.at(x).prev))) {
      start = x;
      break;
    }
  if (!start) return {};

  std::vector<Point3> path;
  HalfEdgeId cur = *start;
  while (shared.contains(cur)) {
    path.push_back(object.vertices.at(object.half_edges.at(cur).origin).pos);
    cur = object.key(object.half_edges.at(cur).next);
  }
  // The loop adds the origin of each shared half-edge, so the far end is still missing: two shared
  // edges give three points.
  path.push_back(object.vertices.at(object.half_edges.at(cur).origin).pos);

  const Point3& first = path.front();
  const Point3& last = path.back();
  // strong_order is a total order on doubles, placing -0.0 before +0.0, so the direction is
  // settled even for such values. A path from (2,0,0) to (1,5,0) is reversed, as 1 is less than 2.
  const auto cmp = [](double x, double y) { return std::strong_order(x, y); };
  auto order = cmp(last.x, first.x);
  if (order == 0) order = cmp(last.y, first.y);
  if (order == 0) order = cmp(last.z, first.z);
  if (order < 0) std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace zuv::kernel
