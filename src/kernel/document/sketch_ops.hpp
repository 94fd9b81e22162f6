// Sketch edits of a document: drawing gestures (begin, end, and one gesture run whole), moving a
// sketch, deleting it, and committing one of its regions as a new solid.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "kernel/document/document.hpp"
#include "kernel/sketch/sketch.hpp"

namespace zuv::kernel {

/// What one gesture adds: an optional curve record that is current while `curve_segments` are
/// added, then `plain_segments` with no current curve.
struct SketchGestureInput {
  std::optional<CurveAnalytic> curve;
  std::vector<std::pair<Point3, Point3>> curve_segments;
  std::vector<std::pair<Point3, Point3>> plain_segments;
};

/// The regions a run of segments created that still exist, kept up as each segment's record
/// comes in, in first-creation order: a crowded drawing adds and removes hundreds of thousands
/// of regions, and only the ones still there are held (plus a quarter more, gone, until the
/// list is next compacted), never every segment's lists.
class CreatedRegions {
 public:
  /// Folds in one segment: the regions it removed, then those it added.
  void add(const SegmentAdded& segment);
  /// The regions, in first-creation order; leaves this empty.
  [[nodiscard]] std::vector<SketchRegionId> take();

 private:
  static constexpr std::uint32_t kNowhere = 0xFFFFFFFFu;
  /// The region last added in `slot` while it is there, else the null key.
  [[nodiscard]] SketchRegionId last_in(std::uint32_t slot) const;
  /// Where in `order_` the region is while it is there.
  [[nodiscard]] std::optional<std::size_t> live_at(SketchRegionId r) const;
  void compact();
  /// Regions as they were added; a region gone again leaves the null key in its place.
  std::vector<SketchRegionId> order_;
  std::size_t gone_ = 0;
  /// By slot: where the region last added in it is in `order_` (or was: `order_` tells).
  std::vector<std::uint32_t> place_;
  /// Regions still there whose slot another key took since (no store does this; kept exact anyway).
  std::map<SketchRegionId, std::size_t> aside_;
};

/// What a gesture drew: the regions it created that still exist at its end, in first-creation
/// order, and its curve.
struct SketchGestureOutput {
  std::vector<SketchRegionId> regions;
  std::optional<SketchCurveId> curve;
};

/// The regions the segments created that still exist after the last, in first-creation order.
[[nodiscard]] std::vector<SketchRegionId> net_created_regions(const std::vector<SegmentAdded>& records);

/// The sketch of the open drawing gesture; none when no gesture is open.
[[nodiscard]] std::optional<SketchId> open_sketch_gesture(const Document& doc);

[[nodiscard]] std::expected<void, DocumentError> begin_sketch_gesture(Document& doc, SketchId s);
[[nodiscard]] std::expected<DocChange, DocumentError> end_sketch_gesture(Document& doc, SketchId s);
/// Runs one drawing gesture: begin (`SketchGestureAlreadyOpen`, `UnknownSketch`), the curve
/// record, the segments in order until the first that fails (`Sketch`: a facet of the curve
/// shorter than the point tolerance is `DegenerateSegment`), then always the current curve
/// cleared and the end step, which records one `SketchGesture` when the sketch changed. A failure
/// before the end wins over the end's own.
[[nodiscard]] std::expected<SketchGestureOutput, DocumentError> run_sketch_gesture(Document& doc, SketchId s,
                                                                                   const SketchGestureInput& input);
[[nodiscard]] std::expected<DocChange, DocumentError> transform_sketch(Document& doc, SketchId s, const Transform& t);
/// Removes the region's scaffolding from the sketch, consumes a sketch left without edges,
/// inserts the solid as a world object and records `CreatedObject`. Cannot fail; a sketch
/// that is not live is a caller bug and stops the program.
DocChange commit_region_object_owned(Document& doc, SketchId s, const std::set<SketchEdgeId>& scaffolding,
                                     Object object);
/// A region of a model sketch ready to become a solid: its profile, and the edges that only
/// scaffold it, which the commit removes.
struct SketchRegionCut {
  Profile profile;
  std::set<SketchEdgeId> scaffolding;
};
/// `UnknownSketch` unless the sketch is live, not consumed and not a definition's; then the
/// region's profile and scaffolding (`Sketch`).
[[nodiscard]] std::expected<SketchRegionCut, DocumentError> model_region_cut(const Document& doc, SketchId s,
                                                                             SketchRegionId region);
/// The extrude edit: the editing-session gate of the sketch (`explode_scope_sketch`), then the
/// sketch must be live, not consumed and not a definition's (`UnknownSketch`); profile and
/// scaffolding of the region (`Sketch`), the extrusion (`Extrude`), then the commit.
[[nodiscard]] std::expected<std::pair<ObjectId, DocChange>, DocumentError> extrude_region(Document& doc, SketchId s,
                                                                                          SketchRegionId region,
                                                                                          double distance);
/// Deleting a sketch: it joins the consumed set; records `DeletedSketch`.
[[nodiscard]] std::expected<DocChange, DocumentError> delete_sketch(Document& doc, SketchId s);

}  // namespace zuv::kernel
