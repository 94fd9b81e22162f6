// Sketch aliases: spellings of one place in the history, and the recorded sketch steps that use them.
#include "kernel/history/sketch_aliases.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <unordered_map>
#include <utility>

namespace zuv::kernel {

bool SketchAliases::holds(const Group& g, SketchId s, const Sketch& x) {
  if (g.sketch != s) return false;
  for (const auto& m : g.states)
    if (m.get() == &x || *m == x) return true;
  return false;
}

std::vector<SketchAliases::Group> SketchAliases::reachable_groups() const {
  std::vector<Group> out;
  if (!groups_) return out;
  // Each state in the table holds its stamp once; a stamp with more holders is also held by a
  // copy of the state or by a change record that steps to it.
  std::unordered_map<std::uint64_t, long> in_table;
  for (const Group& g : *groups_)
    for (const auto& m : g.states)
      if (m->stamp.value() != 0) ++in_table[m->stamp.value()];
  for (const Group& g : *groups_) {
    Group kept{g.sketch, {}};
    for (const auto& m : g.states) {
      // Held outside the table: the document, an undo record's snapshot or a rollback copy holds
      // the state itself (the table holds it once), or something holds its stamp. Nothing else
      // can make the state current again, so nothing needs its spelling any more.
      const std::uint64_t v = m->stamp.value();
      if (m.use_count() > 1 || (v != 0 && m->stamp.holders() > in_table[v])) kept.states.push_back(m);
    }
    if (kept.states.size() >= 2) out.push_back(std::move(kept));
  }
  return out;
}

void SketchAliases::link(SketchId s, std::shared_ptr<const Sketch> a, std::shared_ptr<const Sketch> b) {
  if (*a == *b) return;
  // Every group holding either state is the same place in the history: they become one.
  std::vector<Group> out;
  Group joined{s, {}};
  for (Group& g : reachable_groups()) {
    if (holds(g, s, *a) || holds(g, s, *b))
      joined.states.insert(joined.states.end(), std::make_move_iterator(g.states.begin()),
                           std::make_move_iterator(g.states.end()));
    else
      out.push_back(std::move(g));
  }
  for (auto* x : {&a, &b}) {
    // A state stepped to again from the same record is the same spelling under the same stamp.
    const Sketch& y = **x;
    const bool present = std::any_of(joined.states.begin(), joined.states.end(), [&](const auto& m) {
      return m.get() == &y || (m->stamp.value() == y.stamp.value() && *m == y);
    });
    if (!present) joined.states.push_back(std::move(*x));
  }
  out.push_back(std::move(joined));
  groups_ = std::make_shared<const std::vector<Group>>(std::move(out));
}

std::shared_ptr<const Sketch> SketchAliases::find(SketchId s, const Sketch& now,
                                                  const std::function<bool(const Sketch&)>& fits) const {
  if (!groups_) return nullptr;
  for (const Group& g : *groups_) {
    if (!holds(g, s, now)) continue;
    for (const auto& m : g.states)
      if (fits(*m)) return m;
  }
  return nullptr;
}

std::shared_ptr<Sketch> SketchAliases::step_exact(SketchId s, const Sketch& now, const SketchChange& change,
                                                  bool forward) const {
  auto fits = [&](const Sketch& m) { return change.matches(m, !forward); };
  // Spellings of one place can all fit the slots a record holds; its stamp names the one it was
  // written against.
  if (const std::uint64_t want = (forward ? change.stamp_before : change.stamp_after).value(); want != 0) {
    if (now.stamp.value() == want && fits(now)) return change.step(now, forward);
    if (auto base = find(s, now, [&](const Sketch& m) { return m.stamp.value() == want && fits(m); }))
      return change.step(*base, forward);
  }
  if (fits(now)) return change.step(now, forward);
  auto base = find(s, now, fits);
  return base ? change.step(*base, forward) : nullptr;
}

std::shared_ptr<Sketch> SketchAliases::step(SketchId s, const Sketch& now, const SketchChange& change,
                                            bool forward) const {
  if (auto out = step_exact(s, now, change, forward)) return out;
  // A sketch changed outside the history: the recorded slots, counts and free list are written
  // as they were recorded, over whatever else the sketch holds.
  auto out = std::make_shared<Sketch>(now);
  if (forward)
    change.replay(*out);
  else
    change.revert(*out);
  out->stamp = HistoryStamp::fresh();
  return out;
}

void SketchAliases::link_exact(SketchId s, const Sketch& now, const std::shared_ptr<Sketch>& result,
                               const SketchChange* exact, bool forward) {
  if (exact == nullptr) return;
  if (auto recorded = step_exact(s, now, *exact, forward)) link(s, result, std::move(recorded));
}

std::expected<std::shared_ptr<Sketch>, SketchError> SketchAliases::restore(SketchId s, const Sketch& now,
                                                                           const RemovedScaffolding& removed,
                                                                           const SketchChange* exact) {
  auto out = std::make_shared<Sketch>(now);
  if (auto r = out->restore_edges(removed); !r) return std::unexpected(r.error());
  out->stamp = HistoryStamp::fresh();
  link_exact(s, now, out, exact, false);
  return out;
}

std::shared_ptr<Sketch> SketchAliases::remove(SketchId s, const Sketch& now, const RemovedScaffolding& removed,
                                              const SketchChange* exact) {
  auto out = std::make_shared<Sketch>(now);
  std::set<SketchEdgeId> found;  // ordered by slot, then version; each once
  for (const auto& e : removed.edges)
    if (auto id = out->edge_at_positions(e.from, e.to)) found.insert(*id);
  out->remove_edges(found);
  out->stamp = HistoryStamp::fresh();
  link_exact(s, now, out, exact, true);
  return out;
}

std::size_t SketchAliases::states() const {
  std::size_t n = 0;
  if (groups_)
    for (const auto& g : *groups_) n += g.states.size();
  return n;
}

}  // namespace zuv::kernel
