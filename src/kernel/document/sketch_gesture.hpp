// One drawing gesture on a sketch as the document runs it: what it adds (an optional curve, then
// segments) and what it answers (the segment records, the curve, the regions it left created).
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "kernel/sketch/sketch.hpp"

namespace zuv::kernel {

/// What one gesture adds: an optional curve record that is current while `curve_segments` are
/// added, then `plain_segments` with no current curve.
struct SketchGestureInput {
  std::optional<CurveAnalytic> curve;
  std::vector<std::pair<Point3, Point3>> curve_segments;
  std::vector<std::pair<Point3, Point3>> plain_segments;
};

/// The segment records of a gesture in the order they were added, and its curve.
struct SketchGestureOutput {
  std::vector<SegmentAdded> records;
  std::optional<SketchCurveId> curve;
};

/// The regions the gesture created that still exist at its end, in first-creation order.
[[nodiscard]] std::vector<SketchRegionId> net_created_regions(const std::vector<SegmentAdded>& records);

}  // namespace zuv::kernel
