// State proofs and anchors: the fingerprint of an object's faces that a replayed edit must
// reproduce, the handle-free description of an edit's target, and the path two faces shared
// before a merge.
#pragma once

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "kernel/history/history_error.hpp"
#include "kernel/history/kernel_op.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

/// One face as it was: surface claim, outer ring, hole rings (hole-list order) and plane. Uv
/// frames and materials are not part of a proof.
struct FaceProof {
  std::optional<SurfaceRef> surface;
  std::vector<Point3> outer;
  std::vector<std::vector<Point3>> holes;
  Plane plane;
  friend bool operator==(const FaceProof&, const FaceProof&) = default;
};

/// One `FaceProof` per live face, in face-store order.
struct StateProof {
  std::vector<FaceProof> faces;

  [[nodiscard]] static StateProof of(const Object& object);

  /// Whether `object` reproduces the proof: the same number of faces, each matching the first
  /// unused proof entry (in proof order) whose outer ring and hole rings equal its own up to the
  /// starting point within 1e-9, with every vertex given one consistent target. On yes, every
  /// ring vertex is moved onto its recorded position and every face takes its recorded plane
  /// and surface claim, and the object passes validation. On no the object may be half aligned:
  /// the caller discards it.
  [[nodiscard]] bool verify_and_align(Object& object) const;

  friend bool operator==(const StateProof&, const StateProof&) = default;
};

/// The rotation s with a[k] within 1e-9 of b[(k + s) mod n] for every k, the smallest such;
/// none for empty rings, different lengths or no match (a reversed ring never matches).
[[nodiscard]] std::optional<std::size_t> ring_match_shift(const std::vector<Point3>& a, const std::vector<Point3>& b);

namespace op_anchor {
/// A face: its unit normal and its outer ring.
struct Face {
  Vec3 normal;
  std::vector<Point3> ring;
  friend bool operator==(const Face&, const Face&) = default;
};
/// An edge: its two end points.
struct Edge {
  Point3 a, b;
  friend bool operator==(const Edge&, const Edge&) = default;
};
}  // namespace op_anchor
using OpAnchor = std::variant<op_anchor::Face, op_anchor::Edge>;

/// The anchor of the operation's target in `object` (the target must be live).
[[nodiscard]] OpAnchor anchor_of(const Object& object, const KernelOp& op);

/// The operation with its target re-found in `object` by the anchor (the recorded handle is never
/// trusted); `InverseFailed` with the family's `UnknownFace` / `UnknownEdge` when nothing fits.
[[nodiscard]] std::expected<KernelOp, HistoryError> re_anchor(const Object& object, const KernelOp& op,
                                                              const OpAnchor& anchor);

/// The run of edges the two faces beside `edge` share, as points from its lexicographically
/// smaller end; empty when the edge is dead, on a boundary, has one face on both sides, or the
/// faces share a closed cycle.
[[nodiscard]] std::vector<Point3> reconstruct_merge_path(const Object& object, EdgeId edge);

}  // namespace zuv::kernel
