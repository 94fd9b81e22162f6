// Drawing histories: undo and redo of gestures and region commits give back every earlier state
// of the sketch slot for slot (keys, versions, free slots), exactly as whole-sketch snapshots of
// each state would, and a sketch that left its recorded state is refused unchanged.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/sketch_gesture.hpp"

namespace zuv::kernel {
namespace {

/// A random gesture: a few segments on a half-unit grid, or now and then a small curve ring.
SketchGestureInput random_history_gesture(std::mt19937& rng) {
  auto coord = [&] { return std::uniform_int_distribution<int>(0, 8)(rng) * 0.5; };
  SketchGestureInput in;
  if (rng() % 4 == 0) {
    const Point3 c = doctest::P(coord(), coord());
    const auto ring = doctest::ngon(6, 0.75, c.x, c.y);
    in.curve = CurveAnalytic{c, 0.75, CurveKind::Circle};
    for (std::size_t i = 0; i < ring.size(); ++i) in.curve_segments.emplace_back(ring[i], ring[(i + 1) % ring.size()]);
    return in;
  }
  const int n = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i)
    in.plain_segments.emplace_back(doctest::P(coord(), coord()), doctest::P(coord(), coord()));
  return in;
}

TEST(GestureHistory, RandomUndoRedoWalksGiveBackEveryStateSlotForSlot) {
  int commits = 0;  // region commits made, so the walks are known to cross them
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    Document doc;
    const SketchId s = doc.insert_fresh_sketch(doctest::kXY);
    std::vector<Sketch> states{*doc.sketch(s)};  // the sketch after each recorded step
    std::size_t at = 0;
    auto recorded = [&](std::size_t depth) {
      if (doc.stores().undo_stack.size() == depth) return;
      states.resize(at + 1);
      states.push_back(*doc.sketch(s));
      ++at;
    };
    for (int step = 0; step < 60; ++step) {
      const unsigned op = rng() % 10;
      const std::size_t depth = doc.stores().undo_stack.size();
      if (op < 2 && at > 0) {
        ASSERT_TRUE(doc.undo().has_value()) << seed << "/" << step;
        --at;
      } else if (op < 4 && at + 1 < states.size()) {
        ASSERT_TRUE(doc.redo().has_value()) << seed << "/" << step;
        ++at;
      } else if (doc.live_sketch(s) == nullptr) {
        continue;
      } else if (op < 5 && !doc.sketch(s)->regions.empty()) {
        const auto regions = doc.sketch(s)->regions.key_list();
        if (doc.extrude_region(s, regions[rng() % regions.size()], 1.0)) ++commits;
        recorded(depth);
      } else {
        (void)doc.run_sketch_gesture(s, random_history_gesture(rng));
        recorded(depth);
      }
      ASSERT_TRUE(*doc.sketch(s) == states[at]) << "seed " << seed << " step " << step;
      doctest::expect_valid(doc);
    }
    // All the way back and forward again, then drawing goes on as it would on the state itself.
    while (at > 0) {
      ASSERT_TRUE(doc.undo().has_value());
      ASSERT_TRUE(*doc.sketch(s) == states[--at]) << "seed " << seed;
    }
    while (at + 1 < states.size()) {
      ASSERT_TRUE(doc.redo().has_value());
      ASSERT_TRUE(*doc.sketch(s) == states[++at]) << "seed " << seed;
    }
    if (doc.live_sketch(s) == nullptr) continue;
    Sketch oracle = states[at];
    const Point3 a = doctest::P(0.25, -1), b = doctest::P(0.25, 5);
    auto drawn = doc.run_sketch_gesture(s, SketchGestureInput{{}, {}, {{a, b}}});
    ASSERT_TRUE(drawn.has_value());
    ASSERT_EQ(drawn->records.front(), *oracle.add_segment(a, b));
    EXPECT_TRUE(*doc.sketch(s) == oracle);
  }
  EXPECT_GE(commits, 10);
}

TEST(GestureHistory, UndoRefusesASketchChangedOutsideTheHistory) {
  Document doc;
  const SketchId s = doc.insert_fresh_sketch(doctest::kXY);
  SketchGestureInput square;
  const auto pts = doctest::rect(0, 0, 1, 1);
  for (std::size_t i = 0; i < pts.size(); ++i) square.plain_segments.emplace_back(pts[i], pts[(i + 1) % 4]);
  ASSERT_TRUE(doc.run_sketch_gesture(s, square).has_value());
  // A line written straight into the sketch, with no undo record of its own.
  ASSERT_TRUE(doc.sketch_mut(s)->add_segment(doctest::P(3, 0), doctest::P(4, 0)).has_value());
  const Sketch drawn = *doc.sketch(s);
  auto refused = doc.undo();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DocErrorKind::InverseDiverged);
  EXPECT_TRUE(*doc.sketch(s) == drawn);
  EXPECT_EQ(doc.stores().undo_stack.size(), 1u);
  doctest::expect_valid(doc);
}

}  // namespace
}  // namespace zuv::kernel
