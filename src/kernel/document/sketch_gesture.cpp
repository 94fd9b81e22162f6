// The drawing-gesture runner: begin, the curve record, the segments, and the end step on every path.
#include "kernel/document/sketch_gesture.hpp"

#include <algorithm>
#include <unordered_map>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

namespace {

/// Adds the curve and the segments of `input` to `s`; the first failure stops it.
std::expected<void, DocumentError> add_gesture_segments(Sketch& s, const SketchGestureInput& input,
                                                        SketchGestureOutput& out) {
  if (input.curve) {
    auto curve = s.begin_curve_with_kind(input.curve->center, input.curve->radius, input.curve->kind);
    if (!curve) return std::unexpected(DocumentError::sketch(curve.error()));
    out.curve = *curve;
  }
  out.records.reserve(input.curve_segments.size() + input.plain_segments.size());
  for (const auto& [a, b] : input.curve_segments) {
    auto added = s.add_segment(a, b);
    // The curve's radius passed its own check, but its facets are shorter than the point
    // tolerance: the curve is too small, not a line whose ends coincide.
    if (!added && added.error().kind == SketchErrorKind::DegenerateSegment)
      return std::unexpected(DocErrorKind::DegenerateCurve);
    if (!added) return std::unexpected(DocumentError::sketch(added.error()));
    out.records.push_back(std::move(*added));
  }
  s.current_curve.reset();
  for (const auto& [a, b] : input.plain_segments) {
    auto added = s.add_segment(a, b);
    if (!added) return std::unexpected(DocumentError::sketch(added.error()));
    out.records.push_back(std::move(*added));
  }
  return {};
}

}  // namespace

std::vector<SketchRegionId> net_created_regions(const std::vector<SegmentAdded>& records) {
  // Every region a record adds, in order, with whether it is still there, and where each region
  // last went in: the cost follows the records, not their number times the regions.
  struct Added {
    SketchRegionId region;
    bool live;
  };
  std::vector<Added> added;
  std::unordered_map<SketchRegionId, std::size_t> place;
  for (const auto& rec : records) {
    for (SketchRegionId r : rec.regions_removed) {
      if (auto it = place.find(r); it != place.end()) added[it->second].live = false;
    }
    for (SketchRegionId r : rec.regions_added) {
      auto [it, fresh] = place.try_emplace(r, added.size());
      if (!fresh && added[it->second].live) continue;
      it->second = added.size();
      added.push_back({r, true});
    }
  }
  std::vector<SketchRegionId> regions;
  for (const Added& a : added) {
    if (a.live) regions.push_back(a.region);
  }
  return regions;
}

std::expected<SketchGestureOutput, DocumentError> Document::run_sketch_gesture(SketchId s,
                                                                               const SketchGestureInput& input) {
  if (auto begun = begin_sketch_gesture(s); !begun) return std::unexpected(begun.error());
  Sketch* sk = sketch_mut(s);
  ZUV_INVARIANT(sk != nullptr, "a sketch whose gesture just began is live");
  SketchGestureOutput out;
  auto added = add_gesture_segments(*sk, input, out);
  // The end step clears the current curve and runs on every path after a successful begin.
  auto ended = end_sketch_gesture(s);
  if (!added) return std::unexpected(std::move(added.error()));
  if (!ended) return std::unexpected(std::move(ended.error()));
  return out;
}

}  // namespace zuv::kernel
