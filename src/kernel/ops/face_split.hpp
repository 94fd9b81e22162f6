// Splitting one face of a solid in two along a cut path whose ends lie on its outer boundary.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/ops/sticky_error.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel::ops {

/// Attributes of one face to give back after a cut, and a point strictly inside that face.
struct FaceRestore {
  std::optional<UvFrame> uv_frame;
  std::optional<SurfaceRef> surface;
  std::optional<MaterialId> material;
  Point3 sample;
  friend bool operator==(const FaceRestore&, const FaceRestore&) = default;
};

/// Restore records of the two faces of a cut (either may be absent).
using RestorePair = std::pair<std::optional<FaceRestore>, std::optional<FaceRestore>>;

/// A cut request: the face, the path (ends on the outer boundary, inner points inside the face,
/// in order), and restore records when the cut undoes a merge.
struct SplitFace {
  FaceId face;
  std::vector<Point3> path;
  std::optional<RestorePair> restore;
};

/// A cut end at a ring vertex, or inside the segment of a ring half-edge at `point`.
struct SplitOnEdge {
  HalfEdgeId half_edge;
  Point3 point;
  friend bool operator==(const SplitOnEdge&, const SplitOnEdge&) = default;
};
using SplitEndpoint = std::variant<VertexId, SplitOnEdge>;

/// An outer-boundary edge split at a cut end: the old edge and its two parts, in loop order.
using EdgeSplit = std::array<EdgeId, 3>;

struct FaceSplitReport {
  std::vector<EdgeId> cut_edges;           ///< one per cut segment, in path order
  std::vector<EdgeSplit> boundary_splits;  ///< the start end's split first
  FaceId a;                                ///< the cut face (keeps its key)
  FaceId b;                                ///< the new face
  friend bool operator==(const FaceSplitReport&, const FaceSplitReport&) = default;
};

/// Where `p` lies on a ring of half-edges: the first origin within 1e-9, else the first
/// half-edge whose segment holds p at a parameter strictly between 1e-9 and 0.999999999 with
/// its foot within 1e-9; otherwise none.
std::optional<SplitEndpoint> classify_endpoint(const Object& object, std::span<const HalfEdgeId> ring, const Point3& p);

/// Splits the edge of half-edge h (and of its twin) at p. Returns the new vertex and the old
/// edge with its two parts; both parts keep the soft flag and lose any circle claim.
struct BoundarySplit {
  VertexId vertex;
  EdgeSplit edges;
};
BoundarySplit split_boundary_edge(Object& object, HalfEdgeId h, const Point3& p);

/// Makes `sequence` one cyclic loop `loop` of `face`, starting at its first element.
void wire_loop_sequence(Object& object, std::span<const HalfEdgeId> sequence, LoopId loop, FaceId face);

/// The cut itself, on an object the caller owns (no validation).
[[nodiscard]] StickyResult<FaceSplitReport> do_split_face(Object& object, FaceId face, std::span<const Point3> path,
                                                          const SplitEndpoint& start, const SplitEndpoint& end);

/// Gives each present record's attributes to the first of a, b whose interior holds its sample.
void apply_split_restore(Object& object, FaceId a, FaceId b, const RestorePair& restore);

/// Checks the request, cuts a copy, restores attributes, validates, and only then replaces the
/// object. Refusals, in order: UnknownFace, PathTooShort, EndpointNotOnBoundary (which 0, then
/// 1), PointNotOnFace (path index), PathNotSimple, WouldCorrupt.
[[nodiscard]] StickyResult<FaceSplitReport> split_face_with_attrs(Object& object, const SplitFace& request);

/// The record of a face's attributes with a sample strictly inside it; none when the face leaves
/// no room for one.
std::optional<FaceRestore> face_restore(const Object& object, FaceId face);

}  // namespace zuv::kernel::ops
