// Sketch change records: the slots that differ between two states of a sketch.
#include "kernel/sketch/sketch_change.hpp"

namespace zuv::kernel {

// Each store is diffed on its own; the plane, current curve and stamp are kept whole for both
// states, so `revert` and `replay` can simply assign them.
SketchChange SketchChange::between(const Sketch& before, const Sketch& after) {
  SketchChange c;
  c.vertices = after.vertices.changes_since(before.vertices);
  c.edges = after.edges.changes_since(before.edges);
  c.regions = after.regions.changes_since(before.regions);
  c.curves = after.curves.changes_since(before.curves);
  c.islands = after.islands.changes_since(before.islands);
  c.plane_before = before.plane;
  c.plane_after = after.plane;
  c.curve_before = before.current_curve;
  c.curve_after = after.current_curve;
  c.stamp_before = before.stamp;
  c.stamp_after = after.stamp;
  return c;
}

// Stamps are not compared, so a sketch with the right contents matches whatever its stamp says.
bool SketchChange::matches(const Sketch& s, bool after) const {
  return s.plane == (after ? plane_after : plane_before) && s.current_curve == (after ? curve_after : curve_before) &&
         s.vertices.matches(vertices, after) && s.edges.matches(edges, after) && s.regions.matches(regions, after) &&
         s.curves.matches(curves, after) && s.islands.matches(islands, after);
}

// Checks nothing itself: the recorded slots are put back on trust, which is why `step` calls
// `matches` first.
void SketchChange::revert(Sketch& s) const {
  // The arrangement index follows the state it was built on; the next drawing rebuilds it.
  s.drop_index();
  s.vertices.revert(vertices);
  s.edges.revert(edges);
  s.regions.revert(regions);
  s.curves.revert(curves);
  s.islands.revert(islands);
  s.plane = plane_before;
  s.current_curve = curve_before;
  s.stamp = stamp_before;
}

void SketchChange::replay(Sketch& s) const {
  // Dropped for the same reason as in `revert`.
  s.drop_index();
  s.vertices.replay(vertices);
  s.edges.replay(edges);
  s.regions.replay(regions);
  s.curves.replay(curves);
  s.islands.replay(islands);
  s.plane = plane_after;
  s.current_curve = curve_after;
  s.stamp = stamp_after;
}

std::shared_ptr<Sketch> SketchChange::step(const Sketch& s, bool forward) const {
  // The start state is the opposite of the direction: a step forward (`forward` true) needs `s` in
  // the earlier state, hence `matches(s, false)`.
  if (!matches(s, !forward)) return nullptr;
  // The change is applied to a copy, so `s` is never altered.
  auto out = std::make_shared<Sketch>(s);
  if (forward)
    replay(*out);
  else
    revert(*out);
  return out;
}

// Islands, the current curve and the stamps are left out of the comparison.
bool sketch_equal_for_gesture(const Sketch& a, const Sketch& b) {
  return a.plane == b.plane && a.vertices.same_live_entries(b.vertices) && a.edges.same_live_entries(b.edges) &&
         a.regions.same_live_entries(b.regions) && a.curves.same_live_entries(b.curves);
}

}  // namespace zuv::kernel
