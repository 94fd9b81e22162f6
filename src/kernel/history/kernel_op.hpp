// Kernel operations: the topology edits an object's history records, what each reported, its
// error, and the dispatch that runs one and derives the edit that reverses it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kernel/ops/collapse.hpp"
#include "kernel/ops/face_merge.hpp"
#include "kernel/ops/face_split.hpp"
#include "kernel/ops/push_pull.hpp"
#include "kernel/ops/sticky_error.hpp"
#include "kernel/ops/sub_face.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

/// Attributes a face carries besides its geometry.
using FaceAttrs = ops::FaceAttributes;
/// A face's attributes and a point strictly inside it.
using FaceRestore = ops::FaceRestore;
/// One restore record per face of a merge (first: the survivor, second: the removed face).
using SplitRestore = ops::RestorePair;

namespace kernel_op {
// 0: moves a face along its normal by a signed distance, building walls where needed.
struct PushPull {
  FaceId face;
  double distance = 0.0;
  friend bool operator==(const PushPull&, const PushPull&) = default;
};
// 1: takes back a wall-building push/pull.
struct CollapseWalls {
  std::vector<FaceId> walls;
  FaceId face;
  double distance = 0.0;
  friend bool operator==(const CollapseWalls&, const CollapseWalls&) = default;
};
// 2: cuts a face along an open path from boundary to boundary.
struct SplitFace {
  std::optional<SplitRestore> restore;
  std::vector<Point3> path;
  FaceId face;
  friend bool operator==(const SplitFace&, const SplitFace&) = default;
};
// 3: merges the two faces on either side of an edge.
struct MergeFaces {
  EdgeId edge;
  friend bool operator==(const MergeFaces&, const MergeFaces&) = default;
};
// 4: imprints a closed loop strictly inside a face.
struct SplitFaceInner {
  std::optional<CurveGeom> curve;
  std::optional<FaceAttrs> attrs;
  std::vector<Point3> loop;
  FaceId face;
  friend bool operator==(const SplitFaceInner&, const SplitFaceInner&) = default;
};
// 5: dissolves an imprinted sub-face back into the face that holds it.
struct MergeInnerFace {
  FaceId face;
  friend bool operator==(const MergeInnerFace&, const MergeInnerFace&) = default;
};
// 6: lifts an imprinted sub-face out of its face.
struct ExtrudeSubFace {
  FaceId face;
  double distance = 0.0;
  friend bool operator==(const ExtrudeSubFace&, const ExtrudeSubFace&) = default;
};
// 7: lowers a lifted sub-face back into its face.
struct CollapseSubFace {
  FaceId face;
  friend bool operator==(const CollapseSubFace&, const CollapseSubFace&) = default;
};
}  // namespace kernel_op

/// One topology edit of a single object; the alternative's index is its identity.
using KernelOp = std::variant<kernel_op::PushPull, kernel_op::CollapseWalls, kernel_op::SplitFace,
                              kernel_op::MergeFaces, kernel_op::SplitFaceInner, kernel_op::MergeInnerFace,
                              kernel_op::ExtrudeSubFace, kernel_op::CollapseSubFace>;

namespace op_report {
// 0: of PushPull and CollapseWalls (a collapse reports no walls built).
using PushPull = ops::PushPullReport;
// 1
using SplitFace = ops::FaceSplitReport;
// 2
struct MergeFaces {
  SplitRestore restore;
  std::vector<EdgeId> removed_edges;
  FaceId face;
  friend bool operator==(const MergeFaces&, const MergeFaces&) = default;
};
// 3
struct SplitFaceInner {
  std::vector<EdgeId> edges;  ///< the new loop's edges in loop order
  FaceId face;                ///< the new sub-face
  FaceId parent;
  friend bool operator==(const SplitFaceInner&, const SplitFaceInner&) = default;
};
// 4
struct MergeInnerFace {
  FaceAttrs attrs;
  std::vector<Point3> loop;  ///< the dissolved face's outer ring in loop order
  FaceId face;               ///< the face that absorbed it
  /// The circle every outline edge claimed before the dissolve, when they all claimed one: the
  /// imprint that takes the dissolve back claims it again.
  std::optional<CurveGeom> curve;
  friend bool operator==(const MergeInnerFace&, const MergeInnerFace&) = default;
};
// 5
using ExtrudeSubFace = ops::SubFaceExtrudeReport;
// 6
struct CollapseSubFace {
  FaceId face;
  double distance = 0.0;  ///< how far the sub-face stood out
  friend bool operator==(const CollapseSubFace&, const CollapseSubFace&) = default;
};
}  // namespace op_report

/// What a successful operation did, with the fresh handles it made.
using KernelOpReport =
    std::variant<op_report::PushPull, op_report::SplitFace, op_report::MergeFaces, op_report::SplitFaceInner,
                 op_report::MergeInnerFace, op_report::ExtrudeSubFace, op_report::CollapseSubFace>;

/// A refused operation: the face edits' error or the push/pull family's error.
class KernelOpError {
 public:
  KernelOpError(ops::StickyError e) : inner_(e) {}    // NOLINT: implicit on purpose
  KernelOpError(ops::PushPullError e) : inner_(e) {}  // NOLINT: implicit on purpose

  /// The inner error's message, unchanged.
  [[nodiscard]] std::string message() const;
  /// "Sticky(PathTooShort)", "PushPull(UnknownFace)".
  [[nodiscard]] std::string debug() const;

  [[nodiscard]] const std::variant<ops::StickyError, ops::PushPullError>& inner() const { return inner_; }
  friend bool operator==(const KernelOpError&, const KernelOpError&) = default;

 private:
  std::variant<ops::StickyError, ops::PushPullError> inner_;
};

/// The innermost variant's name, e.g. "UnknownFace" (the source of refusal codes).
[[nodiscard]] std::string_view error_name(const KernelOpError& e);
[[nodiscard]] inline std::string error_message(const KernelOpError& e) { return e.message(); }
[[nodiscard]] inline std::string error_debug(const KernelOpError& e) { return e.debug(); }

template <class T>
using KernelOpResult = std::expected<T, KernelOpError>;

/// Runs exactly one operation on the object; the object changes only on success.
[[nodiscard]] KernelOpResult<KernelOpReport> dispatch(Object& object, const KernelOp& op);
/// `dispatch` for undo and redo: push/pull and sub-face lifts skip their checks against the rest
/// of the object (the replayed state was reached once already).
[[nodiscard]] KernelOpResult<KernelOpReport> dispatch_replay(Object& object, const KernelOp& op);

/// The edit that exactly reverses `op`, built from `op` and its report's fresh handles.
/// `pre_merge_path` must be present for `MergeFaces` (the path the shared edges ran along) and is
/// ignored otherwise. A report of the wrong kind is a broken invariant.
[[nodiscard]] KernelOp derive_inverse(const KernelOp& op, const KernelOpReport& report,
                                      const std::optional<std::vector<Point3>>& pre_merge_path);

/// The face the operation targets; none for `MergeFaces`.
[[nodiscard]] std::optional<FaceId> target_face(const KernelOp& op);
/// The operation with its target face replaced (no effect on `MergeFaces`).
[[nodiscard]] KernelOp with_target_face(KernelOp op, FaceId face);

}  // namespace zuv::kernel
