// Push/pull driver: checks, strategy choice and the topology dump.
#include "kernel/ops/push_pull.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <string_view>

#include "kernel/ops/collapse.hpp"
#include "kernel/ops/sweep_guard.hpp"
#include "kernel/ops/walls.hpp"

namespace zuv::kernel::ops {

namespace {

// Compares the angle between two unit normals through the size of their dot product. Taking the
// absolute value makes a neighbour facing the same way and one facing the opposite way both
// Parallel. Normals 60 degrees apart give c = 0.5, which is Oblique.
BoundaryEdgeKind kind_of(const Vec3& n, const Vec3& m) {
  const double c = std::fabs(n.dot(m));
  if (c <= tol::POINT_MERGE) return BoundaryEdgeKind::Perpendicular;
  if (c >= tol::PARALLEL) return BoundaryEdgeKind::Parallel;
  // A NaN normal lands here; the wall builder then refuses through the sweep checks.
  return BoundaryEdgeKind::Oblique;
}

// Reads the length of each sequence from its lead byte, then folds six bits per continuation byte
// into cp. An empty string never enters the loop and counts as valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    // Must precede the continuation loop, which would otherwise read past the end when the text
    // stops in the middle of a sequence.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by sequence length and holds the smallest code point that needs that many
    // bytes. The bytes C0 80 decode to 0 with len 2, and 0 is below 0x80, so they are refused.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// What the checks learn about the face's boundary before anything moves.
struct Boundary {
  std::vector<LoopId> loops;
  // Filled together with vertex_set: the vector fixes a repeatable order for moving vertices, the
  // set answers membership tests.
  std::vector<VertexId> vertices;  // distinct, first appearance order
  std::set<VertexId> vertex_set;
  std::vector<FaceId> neighbors;  // distinct, first appearance order
  EdgeKinds kinds;
  // Both end points of every Parallel edge, a subset of the boundary's vertices.
  std::set<VertexId> parallel_vertices;
  bool has_parallel = false;
  bool has_oblique = false;
};

PushPullResult<Boundary> collect_boundary(const Object& obj, FaceId face) {
  Boundary b;
  const Vec3 n = obj.faces.at(face).plane.normal;
  b.loops = face_loops(obj, face);
  std::set<FaceId> seen;
  for (LoopId l : b.loops) {
    for (HalfEdgeId h : obj.loop_half_edges(l)) {
      const HalfEdge& he = obj.half_edges.at(h);
      const VertexId origin = obj.key(he.origin);
      if (b.vertex_set.insert(origin).second) b.vertices.push_back(origin);
      // Without a twin there is no face across the edge to classify, so the whole push is refused
      // here.
      if (!he.twin) return fail(PushPullError::NonManifoldResult);
      const FaceId other = obj.key(obj.loops.at(obj.half_edges.at(*he.twin).loop).face);
      // An edge with the pushed face on both sides adds no neighbour, yet it is still classified
      // below, as Parallel, because the two normals are the same.
      if (other != face && seen.insert(other).second) b.neighbors.push_back(other);
      const BoundaryEdgeKind k = kind_of(n, obj.faces.at(other).plane.normal);
      b.kinds.emplace(h, k);
      if (k == BoundaryEdgeKind::Parallel) {
        b.has_parallel = true;
        b.parallel_vertices.insert(origin);
        // A half-edge stores only its origin, so its end point is read as the origin of the next
        // one.
        b.parallel_vertices.insert(obj.key(obj.half_edges.at(he.next).origin));
      } else if (k == BoundaryEdgeKind::Oblique) {
        b.has_oblique = true;
      }
    }
  }
  return b;
}

// The push reaches or passes the farthest material behind the face.
bool would_vanish(const Object& obj, const Plane& plane, const std::set<VertexId>& face_vertices, double distance) {
  // Starting at minus infinity means that an object with no vertex outside the face reports that
  // it would vanish.
  double depth = -std::numeric_limits<double>::infinity();
  for (const auto& [vk, v] : obj.vertices) {
    if (face_vertices.contains(vk)) continue;
    depth = std::max(depth, -plane.signed_distance(v.pos));
  }
  // With material 2 deep, a distance of -2 gives 2 - 1e-9 <= 2 and vanishes; -1.5 does not. A
  // positive distance makes the right side negative, which is why the caller asks only about
  // inward pushes.
  return depth - tol::POINT_MERGE <= -distance;
}

// Moving in place would run the face into a vertex of a neighbour ahead of it.
bool hits_neighbor_vertex(const Object& obj, const Plane& plane, const Boundary& b, double distance) {
  // Flips the signed distances so that "ahead" is positive for pushes in either direction.
  const double sign = distance < 0 ? -1.0 : 1.0;
  double clearance = std::numeric_limits<double>::infinity();
  for (FaceId nf : b.neighbors) {
    for (LoopId l : face_loops(obj, nf)) {
      for (HalfEdgeId h : obj.loop_half_edges(l)) {
        const VertexId v = obj.key(obj.half_edges.at(h).origin);
        if (b.vertex_set.contains(v) || b.parallel_vertices.contains(v)) continue;
        const double s = sign * plane.signed_distance(obj.vertices.at(v).pos);
        // Vertices level with the face or behind the motion cannot be run into. If none lies
        // ahead, clearance stays infinite and the final comparison is false for every finite
        // distance.
        if (s > tol::POINT_MERGE) clearance = std::min(clearance, s);
      }
    }
  }
  return std::fabs(distance) >= clearance - tol::POINT_MERGE;
}

// Moves all the vertices before the first refit, since each refit reads ring positions that the
// move changes. A refusal can leave some planes already rewritten, so this must run on a copy that
// the caller throws away.
PushPullResult<void> move_in_place(Object& copy, FaceId face, const Boundary& b, const Vec3& o) {
  for (VertexId v : b.vertices) copy.vertices.at_mut(v).pos += o;
  if (auto r = refit_face_plane(copy, face); !r) return r;
  for (FaceId nf : b.neighbors) {
    if (auto r = refit_face_plane(copy, nf); !r) return r;
  }
  return {};
}

}  // namespace

bool debug_dump_enabled() {
  const char* v = std::getenv("ZUV_DEBUG_DUMP");
  return v != nullptr && valid_utf8(v);
}

PushPullResult<PushPullReport> push_pull_impl(Object& object, FaceId face, double distance, bool replay) {
  if (object.watertight != WatertightState::Watertight) return fail(PushPullError::ObjectNotSolid);
  if (!object.faces.contains(face)) return fail(PushPullError::UnknownFace);
  // The finiteness test also catches NaN, which would pass the magnitude comparison because every
  // ordering comparison with NaN is false.
  if (!std::isfinite(distance) || std::fabs(distance) < tol::POINT_MERGE) return fail(PushPullError::DistanceTooSmall);
  // A face with a surface claim leaves here, so everything below deals with planar faces only.
  if (object.faces.at(face).surface()) return offset_cylinder_wall(object, face, distance, replay);

  const Plane plane = object.faces.at(face).plane;
  const Vec3 o = plane.normal * distance;
  auto boundary = collect_boundary(object, face);
  if (!boundary) return fail(boundary.error());
  const Boundary& b = *boundary;

  // One oblique edge rules out a collapse, and the short circuit then skips the plan search. The
  // answer exempts the push from both geometric checks below and picks the first strategy.
  const bool is_collapse = !b.has_oblique && !find_collapse_plans(object, face, b.loops, b.kinds, o).empty();
  if (!replay && distance < 0 && !is_collapse && would_vanish(object, plane, b.vertex_set, distance)) {
    return fail(PushPullError::WouldVanish);
  }
  const bool all_perpendicular = !b.has_parallel && !b.has_oblique;
  // Only the in-place strategy needs this clearance, as it stretches the existing neighbours; the
  // wall strategy has its own check after building.
  if (!replay && all_perpendicular && !is_collapse && hits_neighbor_vertex(object, plane, b, distance)) {
    return fail(PushPullError::NonManifoldResult);
  }

  // The footprint before the push, for the swept-material check.
  const Face& f = object.faces.at(face);
  // Read from the untouched object, together with the holes below, because the wall builder
  // changes the copy's topology before validate_sweep_result needs the old outline.
  const std::vector<Point3> old_outer = object.loop_positions(f.outer_loop);
  std::vector<std::vector<Point3>> old_holes;
  for (LoopLink l : f.holes()) old_holes.push_back(object.loop_positions(l));

  // All strategies edit this copy, so any return before the final move leaves the caller's object
  // as it was.
  Object copy = object;
  PushPullReport report;
  report.face = face;
  if (is_collapse) {
    // The result has two layers: the outer one says whether a collapse plan applied, the inner one
    // whether carrying it out succeeded. This is why it is dereferenced twice to reach the removed
    // walls.
    auto removed = try_collapse_coplanar_step(copy, face, b.loops, b.kinds, o);
    ZUV_INVARIANT(removed.has_value(), "is_collapse implies find_collapse_plans is non-empty");
    if (!*removed) return fail(removed->error());
    report.removed_walls = std::move(**removed);
  } else if (all_perpendicular) {
    if (auto r = move_in_place(copy, face, b, o); !r) return fail(r.error());
  } else {
    auto walls = push_pull_build_walls(copy, face, b.loops, b.kinds, b.neighbors, o);
    if (!walls) return fail(walls.error());
    if (auto r = validate_sweep_result(copy, face, plane, old_outer, old_holes, distance, *walls); !r) {
      return fail(r.error());
    }
    report.walls = std::move(*walls);
    // Stays false when no edge was oblique even if walls were built, which tells undo to push the
    // face back instead of collapsing the walls.
    report.walls_created = b.has_oblique && !report.walls.empty();
  }

  // Written before the final validation, so that an edit the validator refuses can be looked at;
  // the strategy's own refusals above return before it and print nothing.
  if (debug_dump_enabled()) {
    const std::string dump = copy.debug_dump();
    std::fwrite(dump.data(), 1, dump.size(), stderr);
    std::fflush(stderr);
  }
  copy.drop_stale_edge_curves();
  if (!copy.validate()) return fail(PushPullError::NonManifoldResult);
  object = std::move(copy);
  return report;
}

}  // namespace zuv::kernel::ops
