// Drawing histories: undo and redo of gestures give back exactly the sketch each began on or left,
// and a region commit's undo draws the outline again under new keys while its redo finds the edges
// by position, slot for slot as a history of whole-sketch snapshots would give them.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "kernel/history/actions.hpp"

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

/// The history as whole-sketch snapshots: a gesture step writes its recorded sketch back, a region
/// commit's undo re-adds the outline with `restore_edges` and its redo removes the edges found at
/// the recorded positions.
class SnapshotHistory {
 public:
  explicit SnapshotHistory(Sketch start) : now_(std::move(start)) {}

  void gesture(const Sketch& before, const Sketch& after) {
    done_.push_back({false, before, after, nullptr});
    undone_.clear();
    now_ = after;
  }
  void commit(SketchRegionId region, std::shared_ptr<const RemovedScaffolding> removed) {
    now_.remove_edges(*now_.region_scaffolding(region));
    done_.push_back({true, {}, {}, std::move(removed)});
    undone_.clear();
  }
  void undo() {
    Step st = done_.back();
    done_.pop_back();
    if (st.commit)
      ASSERT_TRUE(now_.restore_edges(*st.removed).has_value());
    else
      now_ = st.before;
    undone_.push_back(std::move(st));
  }
  void redo() {
    Step st = undone_.back();
    undone_.pop_back();
    if (st.commit) {
      std::set<SketchEdgeId> found;
      for (const auto& e : st.removed->edges)
        if (auto id = now_.edge_at_positions(e.from, e.to)) found.insert(*id);
      now_.remove_edges(found);
    } else {
      now_ = st.after;
    }
    done_.push_back(std::move(st));
  }
  [[nodiscard]] bool can_undo() const { return !done_.empty(); }
  [[nodiscard]] bool can_redo() const { return !undone_.empty(); }
  [[nodiscard]] const Sketch& now() const { return now_; }

 private:
  struct Step {
    bool commit;
    Sketch before, after;
    std::shared_ptr<const RemovedScaffolding> removed;
  };
  Sketch now_;
  std::vector<Step> done_, undone_;
};

TEST(GestureHistory, RandomUndoRedoWalksGiveTheKeysOfAWholeSnapshotHistory) {
  int commits = 0, commit_undos = 0;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    Document doc;
    const SketchId s = doc.insert_fresh_sketch(doctest::kXY);
    SnapshotHistory oracle(*doc.sketch(s));
    for (int step = 0; step < 60; ++step) {
      const unsigned op = rng() % 10;
      const std::size_t depth = doc.stores().undo_stack.size();
      if (op < 2 && oracle.can_undo()) {
        const auto* top = doc.stores().undo_stack.top()->get_if<action::CreatedObject>();
        commit_undos += top != nullptr;
        ASSERT_TRUE(doctest::undo_checked(doc).has_value()) << seed << "/" << step;
        oracle.undo();
      } else if (op < 4 && oracle.can_redo()) {
        ASSERT_TRUE(doctest::redo_checked(doc).has_value()) << seed << "/" << step;
        oracle.redo();
      } else if (doc.live_sketch(s) == nullptr) {
        continue;
      } else if (op == 9 && doc.sketch(s)->has_edges()) {
        // An edge drawn again changes nothing and records nothing, but leaves the document
        // holding a copy of its sketch: a state the history still reaches under that copy.
        const Sketch& sk = *doc.sketch(s);
        const SketchEdge& e = sk.edges.at(sk.edges.key_list().front());
        SketchGestureInput again;
        again.plain_segments.emplace_back(sk.vertices.at(e.from).position, sk.vertices.at(e.to).position);
        ASSERT_TRUE(run_sketch_gesture(doc, s, again).has_value());
        ASSERT_EQ(doc.stores().undo_stack.size(), depth);
      } else if (op < 5 && !doc.sketch(s)->regions.empty()) {
        const auto regions = doc.sketch(s)->regions.key_list();
        const SketchRegionId r = regions[rng() % regions.size()];
        if (!extrude_region(doc, s, r, 1.0)) continue;
        ++commits;
        oracle.commit(r, doc.stores().undo_stack.top()->get_if<action::CreatedObject>()->scaffolding);
      } else {
        const Sketch before = *doc.sketch(s);
        (void)run_sketch_gesture(doc, s, random_history_gesture(rng));
        if (doc.stores().undo_stack.size() != depth) oracle.gesture(before, *doc.sketch(s));
      }
      ASSERT_TRUE(*doc.sketch(s) == oracle.now()) << "seed " << seed << " step " << step;
      doctest::expect_valid(doc);
    }
    // All the way back and forward again, then drawing goes on as it would on the state itself.
    while (oracle.can_undo()) {
      ASSERT_TRUE(doctest::undo_checked(doc).has_value());
      oracle.undo();
      ASSERT_TRUE(*doc.sketch(s) == oracle.now()) << "seed " << seed;
      doctest::expect_valid(doc);
    }
    while (oracle.can_redo()) {
      ASSERT_TRUE(doctest::redo_checked(doc).has_value());
      oracle.redo();
      ASSERT_TRUE(*doc.sketch(s) == oracle.now()) << "seed " << seed;
      doctest::expect_valid(doc);
    }
    if (doc.live_sketch(s) == nullptr) continue;
    Sketch expected = oracle.now();
    const Point3 a = doctest::P(0.25, -1), b = doctest::P(0.25, 5);
    auto drawn = run_sketch_gesture(doc, s, SketchGestureInput{{}, {}, {{a, b}}});
    ASSERT_TRUE(drawn.has_value());
    // A gesture answers the regions its segment added; the sketch itself is compared below.
    const SegmentAdded plain = *expected.add_segment(a, b);
    ASSERT_EQ(drawn->regions, plain.regions_added);
    EXPECT_TRUE(*doc.sketch(s) == expected);
  }
  EXPECT_GE(commits, 10);
  EXPECT_GE(commit_undos, 3);
}

SketchGestureInput square_gesture(double x0, double y0, double x1, double y1) {
  SketchGestureInput in;
  const auto pts = doctest::rect(x0, y0, x1, y1);
  for (std::size_t i = 0; i < pts.size(); ++i) in.plain_segments.emplace_back(pts[i], pts[(i + 1) % 4]);
  return in;
}

std::vector<SketchEdgeId> edge_keys(const Sketch& sk) { return sk.edges.key_list(); }

TEST(GestureHistory, UndoOfARegionCommitDrawsTheOutlineAgainUnderNewKeys) {
  Document doc;
  const SketchId s = doc.insert_fresh_sketch(doctest::kXY);
  const Sketch empty = *doc.sketch(s);
  ASSERT_TRUE(run_sketch_gesture(doc, s, square_gesture(0, 0, 1, 1)).has_value());
  const Sketch drawn = *doc.sketch(s);
  auto made = extrude_region(doc, s, SketchRegionId{1, 1}, 1.0);
  ASSERT_TRUE(made.has_value());
  const ObjectId obj = made->first;
  const Sketch committed = *doc.sketch(s);

  // Each undo re-adds the four sides into the freed slots (smallest key freed last, reused
  // first), two versions on from the last time: 3, then 5, then 7. Vertices come back at the
  // remembered corners in order, into the most recently freed slot first (4, 3, 2, 1).
  for (std::uint32_t version : {3u, 5u, 7u}) {
    ASSERT_TRUE(doctest::undo_checked(doc).has_value()) << version;
    const Sketch& sk = *doc.sketch(s);
    EXPECT_EQ(edge_keys(sk), (std::vector<SketchEdgeId>{{1, version}, {2, version}, {3, version}, {4, version}}));
    EXPECT_EQ(sk.regions.key_list(), (std::vector<SketchRegionId>{SketchRegionId{1, version}}));
    const SketchEdge& first = sk.edges.at(SketchEdgeId{1, version});
    EXPECT_EQ(first.from, (SketchVertexId{4, version}));
    EXPECT_EQ(sk.vertices.at(first.from).position, doctest::P(0, 0));
    EXPECT_EQ(sk.vertices.at(first.to).position, doctest::P(1, 0));
    EXPECT_NE(doc.live_sketch(s), nullptr);
    EXPECT_TRUE(doc.stores().objects.at(obj).deleted);
    doctest::expect_valid(doc);

    ASSERT_TRUE(doctest::redo_checked(doc).has_value()) << version;
    EXPECT_FALSE(doc.sketch(s)->has_edges());
    EXPECT_EQ(doc.live_sketch(s), nullptr);
    EXPECT_FALSE(doc.stores().objects.at(obj).deleted);
    doctest::expect_valid(doc);
  }

  // Back past the commit to the drawing and forward again: the gesture writes back exactly the
  // sketch it began on and the one it left, and the commit's redo removes those edges again.
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_TRUE(*doc.sketch(s) == empty);
  EXPECT_EQ(doc.live_sketch(s), nullptr);
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_TRUE(*doc.sketch(s) == drawn);
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_TRUE(*doc.sketch(s) == committed);
  doctest::expect_valid(doc);
}

TEST(GestureHistory, DrawingAfterAnUndoneCommitIsUndoneAndRedoneExactly) {
  Document doc;
  const SketchId s = doc.insert_fresh_sketch(doctest::kXY);
  ASSERT_TRUE(run_sketch_gesture(doc, s, square_gesture(0, 0, 1, 1)).has_value());
  ASSERT_TRUE(run_sketch_gesture(doc, s, square_gesture(1, 0, 2, 1)).has_value());
  const Sketch two = *doc.sketch(s);
  ASSERT_TRUE(extrude_region(doc, s, doc.sketch(s)->regions.key_list().front(), 1.0).has_value());
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  const Sketch restored = *doc.sketch(s);
  ASSERT_FALSE(restored == two);  // the outline is back under other keys
  // A line across both squares, drawn on the restored keys, then the whole history back and forth.
  ASSERT_TRUE(
      run_sketch_gesture(doc, s, SketchGestureInput{{}, {}, {{doctest::P(-1, 0.5), doctest::P(3, 0.5)}}}).has_value());
  const Sketch crossed = *doc.sketch(s);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(doctest::undo_checked(doc).has_value());
    EXPECT_TRUE(*doc.sketch(s) == restored);
    ASSERT_TRUE(doctest::undo_checked(doc).has_value());
    ASSERT_TRUE(doctest::undo_checked(doc).has_value());
    EXPECT_FALSE(doc.sketch(s)->has_edges());
    ASSERT_TRUE(doctest::redo_checked(doc).has_value());
    ASSERT_TRUE(doctest::redo_checked(doc).has_value());
    EXPECT_TRUE(*doc.sketch(s) == two);
    ASSERT_TRUE(doctest::redo_checked(doc).has_value());
    EXPECT_TRUE(*doc.sketch(s) == crossed);
    doctest::expect_valid(doc);
  }
}

TEST(GestureHistory, RoundsOfUndoAndRedoKeepTheAliasTableBounded) {
  // Each undo of the commit draws the outline under new keys; the table keeps only the spellings
  // the history can still reach, so it holds as many states after the last round as after the
  // tenth, while every step lands on the keys of the whole-snapshot history.
  struct Case {
    const char* what;
    const char* round;  // u: undo, r: redo, l: draw a line across the squares, e: extrude the first region
  };
  const Case cases[] = {
      {"the commit", "ur"},
      {"the commit and the drawing before it", "uurr"},
      {"a line drawn on the restored outline, undone, then the outline extruded again", "ulue"},
      {"both drawings back and forth around the commit", "uuurrr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document doc;
    const SketchId s = doc.insert_fresh_sketch(doctest::kXY);
    SnapshotHistory oracle(*doc.sketch(s));
    auto draw = [&](const SketchGestureInput& in) {
      const Sketch before = *doc.sketch(s);
      ASSERT_TRUE(run_sketch_gesture(doc, s, in).has_value());
      oracle.gesture(before, *doc.sketch(s));
    };
    auto extrude = [&] {
      const SketchRegionId r = doc.sketch(s)->regions.key_list().front();
      ASSERT_TRUE(extrude_region(doc, s, r, 1.0).has_value());
      oracle.commit(r, doc.stores().undo_stack.top()->get_if<action::CreatedObject>()->scaffolding);
    };
    draw(square_gesture(0, 0, 1, 1));
    draw(square_gesture(3, 0, 4, 1));
    extrude();
    std::size_t held_after_ten = 0;
    for (int round = 1; round <= 200; ++round) {
      for (const char* op = c.round; *op != '\0'; ++op) {
        if (*op == 'u') {
          ASSERT_TRUE(doctest::undo_checked(doc).has_value()) << round;
          oracle.undo();
        } else if (*op == 'r') {
          ASSERT_TRUE(doctest::redo_checked(doc).has_value()) << round;
          oracle.redo();
        } else if (*op == 'l') {
          draw(SketchGestureInput{{}, {}, {{doctest::P(-1, 0.5), doctest::P(5, 0.5)}}});
        } else {
          extrude();
        }
        ASSERT_TRUE(*doc.sketch(s) == oracle.now()) << "round " << round << " step " << op - c.round;
      }
      if (round == 10) held_after_ten = doc.stores().sketch_aliases.states();
    }
    doctest::expect_valid(doc);
    EXPECT_LE(held_after_ten, 6u);
    EXPECT_EQ(doc.stores().sketch_aliases.states(), held_after_ten);
  }
}

TEST(GestureHistory, RestoreInTheWayOfLaterDrawingIsRefusedAndChangesNothing) {
  Document doc;
  const SketchId s = doc.insert_fresh_sketch(doctest::kXY);
  ASSERT_TRUE(run_sketch_gesture(doc, s, square_gesture(0, 0, 1, 1)).has_value());
  ASSERT_TRUE(run_sketch_gesture(doc, s, square_gesture(3, 0, 4, 1)).has_value());
  ASSERT_TRUE(extrude_region(doc, s, doc.sketch(s)->regions.key_list().front(), 1.0).has_value());
  struct Case {
    const char* what;
    Point3 a, b;
  };
  const Case cases[] = {
      {"a line across where a side was", doctest::P(0.5, -1), doctest::P(0.5, 2)},
      {"a line ending on a side's middle", doctest::P(0.5, -1), doctest::P(0.5, 0)},
      {"a line through a remembered corner", doctest::P(-1, 1), doctest::P(1, -1)},
  };
  for (const Case& c : cases) {
    Document d = doc;
    // Written straight into the sketch, with no record of its own, so the commit stays on top.
    ASSERT_TRUE(d.sketch_mut(s)->add_segment(c.a, c.b).has_value()) << c.what;
    const Sketch before = *d.sketch(s);
    const std::size_t undo_len = d.stores().undo_stack.size();
    auto refused = doctest::undo_checked(d);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().kind(), DocErrorKind::Sketch) << c.what;
    EXPECT_EQ(refusal_name(refused.error()), "RestoreConflicts") << c.what;
    EXPECT_TRUE(*d.sketch(s) == before) << c.what;
    EXPECT_EQ(d.stores().undo_stack.size(), undo_len) << c.what;
    EXPECT_TRUE(d.stores().redo_stack.empty()) << c.what;
    doctest::expect_valid(d);
  }
}

TEST(GestureHistory, UndoWritesTheEarlierSketchBackAfterAChangeOutsideTheHistory) {
  Document doc;
  const SketchId s = doc.insert_fresh_sketch(doctest::kXY);
  const Sketch empty = *doc.sketch(s);
  ASSERT_TRUE(run_sketch_gesture(doc, s, square_gesture(0, 0, 1, 1)).has_value());
  // A line written straight into the sketch, with no undo record of its own.
  ASSERT_TRUE(doc.sketch_mut(s)->add_segment(doctest::P(3, 0), doctest::P(4, 0)).has_value());
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_TRUE(*doc.sketch(s) == empty);
  EXPECT_EQ(doc.stores().undo_stack.size(), 0u);
  doctest::expect_valid(doc);
}

}  // namespace
}  // namespace zuv::kernel
