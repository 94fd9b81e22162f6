// What an edit changed in a sketch: enough to take it back and forward exactly, and no more.
#pragma once

#include <memory>
#include <optional>

#include "kernel/sketch/sketch.hpp"

namespace zuv::kernel {

/// The difference between two states of one sketch, store by store: the records that changed
/// (edges added, removed and split, regions re-keyed or re-traced, islands regrouped, curves), with
/// their keys, versions and the free lists, not the sketch. A long drawing history costs what
/// was drawn.
struct SketchChange {
  CowSlotMap<SketchVertexId, SketchVertex>::Changes vertices;
  CowSlotMap<SketchEdgeId, SketchEdge>::Changes edges;
  CowSlotMap<SketchRegionId, SketchRegion>::Changes regions;
  CowSlotMap<SketchCurveId, std::optional<CurveAnalytic>>::Changes curves;
  CowSlotMap<SketchIslandId, SketchIsland>::Changes islands;
  Plane plane_before, plane_after;
  std::optional<SketchCurveId> curve_before, curve_after;
  /// The history stamps of the two states (unknown when the state had none). Holding them
  /// keeps the states reachable for the alias table (`SketchAliases`) while the record lives.
  HistoryStamp stamp_before, stamp_after;

  /// The change from `before` to `after` (two states of the same sketch). Reads only the chunks
  /// the two states no longer share.
  [[nodiscard]] static SketchChange between(const Sketch& before, const Sketch& after);
  /// Whether `s` is in the later (`after`) or the earlier state as far as the change can tell:
  /// every recorded slot, the counts, the free lists' tops, the plane and the current curve.
  [[nodiscard]] bool matches(const Sketch& s, bool after) const;
  /// Takes `s` from the later state back to the earlier one, every key, version and free slot
  /// as it was, and its stamp. `s` must match the later state.
  void revert(Sketch& s) const;
  /// Takes `s` from the earlier state to the later one. `s` must match the earlier state.
  void replay(Sketch& s) const;
  /// A copy of `s` taken back (`forward` false) or forward over the change; none when `s` is not
  /// in the state that step starts from.
  [[nodiscard]] std::shared_ptr<Sketch> step(const Sketch& s, bool forward) const;
};

/// Whether two states of a sketch hold the same plane and the same live vertices, edges, regions
/// and curves under the same keys (positions compared exactly).
[[nodiscard]] bool sketch_equal_for_gesture(const Sketch& a, const Sketch& b);

}  // namespace zuv::kernel
