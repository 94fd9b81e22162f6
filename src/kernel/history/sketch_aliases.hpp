// Sketch states that stand for the same place in the undo history under different keys.
//
// Undoing a region commit draws the removed outline again, so the edges, vertices and regions
// come back under new keys; redoing it takes them out by their positions. The sketch is then
// where the history was, spelled with other keys than the ones the drawing records around the
// commit were written against. Those records hold only the slots they changed, so they step
// from exactly the state they were recorded on: this table keeps each such pair of spellings,
// so that a gesture's undo still writes back exactly the sketch it began on, and its redo
// exactly the sketch it left.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "kernel/base/ids.hpp"
#include "kernel/sketch/sketch.hpp"
#include "kernel/sketch/sketch_change.hpp"

namespace zuv::kernel {

/// Groups of states of one sketch, each group one place in the history. A plain value: copies
/// share the groups (a copy costs one pointer); a link builds the list anew.
/// A group grows only when a region commit is undone or redone, never per drawing. Each link
/// also drops the states nothing outside the table can bring back any more (no sketch value or
/// change record holds the state or its stamp), and the groups left with fewer than two, so
/// undoing and redoing one commit again and again holds a fixed number of states.
class SketchAliases {
 public:
  /// Records that `a` and `b` (states of sketch `s`) are the same place in the history. Nothing
  /// when they are equal.
  void link(SketchId s, std::shared_ptr<const Sketch> a, std::shared_ptr<const Sketch> b);

  /// The first state, in the order they joined, of the group holding `now` (or a state equal to
  /// it) that `fits`; null when `now` is in no group or none fits.
  [[nodiscard]] std::shared_ptr<const Sketch> find(SketchId s, const Sketch& now,
                                                   const std::function<bool(const Sketch&)>& fits) const;

  /// Takes a recorded sketch change back (`forward` false) or forward from `now`: exactly from
  /// the state it was recorded on when `now` is that state or another spelling of it. Otherwise
  /// (`now` was changed outside the history) the recorded values are written over `now` as they
  /// are. Never fails.
  [[nodiscard]] std::shared_ptr<Sketch> step(SketchId s, const Sketch& now, const SketchChange& change,
                                             bool forward) const;

  /// The same as `step`, but none when `now` is not the recorded state in any spelling.
  [[nodiscard]] std::shared_ptr<Sketch> step_exact(SketchId s, const Sketch& now, const SketchChange& change,
                                                   bool forward) const;

  /// Undo of a region commit: the removed outline drawn again into a copy of `now`
  /// (`Sketch::restore_edges`); `RestoreConflicts` when later drawing is in the way. When
  /// `exact` (the commit's own change) reaches the state the commit was made on, that state is
  /// linked with the result.
  [[nodiscard]] std::expected<std::shared_ptr<Sketch>, SketchError> restore(SketchId s, const Sketch& now,
                                                                            const RemovedScaffolding& removed,
                                                                            const SketchChange* exact);

  /// Redo of a region commit: the recorded edges found again by their end positions
  /// (`Sketch::edge_at_positions`; edges not found are skipped) and removed from a copy of
  /// `now`. The result is linked with the state the commit left, as for `restore`.
  [[nodiscard]] std::shared_ptr<Sketch> remove(SketchId s, const Sketch& now, const RemovedScaffolding& removed,
                                               const SketchChange* exact);

  /// Number of states held over all groups (for tests and benchmarks).
  [[nodiscard]] std::size_t states() const;

 private:
  struct Group {
    SketchId sketch;
    std::vector<std::shared_ptr<const Sketch>> states;
  };
  /// Whether `g` is a group of sketch `s` holding `x` or a state equal to it.
  [[nodiscard]] static bool holds(const Group& g, SketchId s, const Sketch& x);
  /// The groups with only their states that something outside the table still holds, leaving
  /// out the groups that keep fewer than two.
  [[nodiscard]] std::vector<Group> reachable_groups() const;
  /// Links the result of an inexact step with the exact one, when the exact one is known.
  void link_exact(SketchId s, const Sketch& now, const std::shared_ptr<Sketch>& result, const SketchChange* exact,
                  bool forward);

  std::shared_ptr<const std::vector<Group>> groups_;
};

}  // namespace zuv::kernel
