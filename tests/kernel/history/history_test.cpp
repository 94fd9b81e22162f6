// The object kernel history: apply, proven undo and redo of every edit family, inverse
// derivation, proofs, anchors, the pre-merge path, and the refusals that leave everything as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/history/history.hpp"
#include "kernel/solid_helpers.hpp"

namespace zuv::kernel {
namespace {

using testing::counts;
using testing::expect_valid_solid;
using testing::kTop;
using testing::make_box;
using testing::ngon;
using testing::slab;
using testing::square;

// The edge-claim multiset of an object: the claims an undo or redo must give back.
std::size_t claimed_edges(const Object& o) {
  std::size_t n = 0;
  for (auto [k, e] : o.edges) n += e.curve.has_value() ? 1 : 0;
  return n;
}

// Same faces ring for ring (rotation free) with exactly equal coordinates.
void expect_same_state(const Object& got, const Object& want) {
  Object aligned = got;
  EXPECT_TRUE(StateProof::of(want).verify_and_align(aligned)) << "faces differ";
  EXPECT_EQ(StateProof::of(aligned), StateProof::of(got)) << "coordinates moved by alignment";
}

KernelOpReport must(KernelOpResult<KernelOpReport> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug());
  return r ? *r : KernelOpReport{};
}

TEST(History, EmptyHistoryRefusesBothWays) {
  History h;
  Object o = make_box();
  const Object before = o;
  EXPECT_EQ(h.undo(o).error(), HistoryError(HistoryErrorKind::NothingToUndo));
  EXPECT_EQ(h.redo(o).error(), HistoryError(HistoryErrorKind::NothingToRedo));
  EXPECT_EQ(h.undo(o).error().message(), "nothing to undo");
  EXPECT_EQ(o, before);
}

Object slanted_roof_prism() {
  const std::vector<Point3> pts = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0},
                                   {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  return fixtures::build_solid(pts,
                               {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}});
}

TEST(History, PushPullWithWallsAlternatesWithCollapse) {
  History h;
  Object o = slanted_roof_prism();
  const Object s0 = o;
  const auto r1 = std::get<op_report::PushPull>(must(h.apply(o, kernel_op::PushPull{kTop, 0.5})));
  ASSERT_TRUE(r1.walls_created);
  const auto* top = h.applied.top();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->inverse, KernelOp(kernel_op::CollapseWalls{r1.walls, kTop, 0.5}));
  const Object s1 = o;
  (void)must(h.apply(o, kernel_op::PushPull{kTop, 0.25}));
  const Object s2 = o;

  ASSERT_TRUE(h.undo(o).has_value());
  expect_same_state(o, s1);
  ASSERT_TRUE(h.undo(o).has_value());
  expect_same_state(o, s0);
  expect_valid_solid(o);
  // Redo replays a push/pull with the first distance.
  EXPECT_EQ(std::get<kernel_op::PushPull>(h.redo_entries.top()->op).distance, 0.5);
  ASSERT_TRUE(h.redo(o).has_value());
  expect_same_state(o, s1);
  ASSERT_TRUE(h.redo(o).has_value());
  expect_same_state(o, s2);
  EXPECT_EQ(h.applied.size(), 2u);
  EXPECT_TRUE(h.redo_entries.empty());
}

TEST(History, InPlacePushInverseIsNegatedPush) {
  History h;
  Object o = make_box();
  (void)must(h.apply(o, kernel_op::PushPull{kTop, 0.5}));
  EXPECT_EQ(h.applied.top()->inverse, KernelOp(kernel_op::PushPull{kTop, -0.5}));
  ASSERT_TRUE(h.undo(o).has_value());
  expect_same_state(o, make_box());
}

TEST(History, ApplyAfterUndoDropsRedo) {
  History h;
  Object o = make_box();
  (void)must(h.apply(o, kernel_op::PushPull{kTop, 0.5}));
  ASSERT_TRUE(h.undo(o).has_value());
  EXPECT_EQ(h.redo_entries.size(), 1u);
  (void)must(h.apply(o, kernel_op::PushPull{kTop, 0.25}));
  EXPECT_EQ(h.redo(o).error().kind(), HistoryErrorKind::NothingToRedo);
}

TEST(History, FailedApplyChangesNothing) {
  History h;
  Object o = make_box();
  (void)must(h.apply(o, kernel_op::PushPull{kTop, 0.5}));
  ASSERT_TRUE(h.undo(o).has_value());
  const Object before = o;
  auto r = h.apply(o, kernel_op::SplitFace{std::nullopt, {{0, 0, 1}}, kTop});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().debug(), "Sticky(PathTooShort)");
  EXPECT_EQ(error_name(r.error()), "PathTooShort");
  EXPECT_EQ(r.error().message(), "cut path needs at least two points");
  EXPECT_EQ(o, before);
  EXPECT_EQ(h.applied.size(), 0u);
  EXPECT_EQ(h.redo_entries.size(), 1u);
}

TEST(History, SplitFaceUndoMergesAndRedoCutsAgainWithAttributes) {
  History h;
  Object o = slab();
  o.faces.at_mut(kTop).material = MaterialId{3, 1};
  const Object s0 = o;
  const auto cut = std::get<op_report::SplitFace>(
      must(h.apply(o, kernel_op::SplitFace{std::nullopt, {{1, 0, 1}, {1, 1.5, 1}, {2, 3, 1}}, kTop})));
  EXPECT_EQ(h.applied.top()->inverse, KernelOp(kernel_op::MergeFaces{cut.cut_edges.front()}));
  const Object s1 = o;
  auto undone = h.undo(o);
  ASSERT_TRUE(undone.has_value()) << undone.error().debug();
  EXPECT_TRUE(std::holds_alternative<op_report::MergeFaces>(*undone));
  expect_same_state(o, s0);
  EXPECT_EQ(counts(o), counts(s0));
  const auto& redo_op = std::get<kernel_op::SplitFace>(h.redo_entries.top()->op);
  EXPECT_EQ(redo_op.path.size(), 3u);
  auto redone = h.redo(o);
  ASSERT_TRUE(redone.has_value()) << redone.error().debug();
  expect_same_state(o, s1);
  for (auto [k, f] : o.faces)
    if (f.plane.normal.z > 0.5) {
      EXPECT_EQ(f.material, (MaterialId{3, 1}));
    }
}

TEST(History, CircleImprintUndoRedoKeepsItsClaim) {
  History h;
  Object o = slab();
  const Object s0 = o;
  const CurveGeom circle{{1.5, 1.5, 1}, 0.5};
  (void)must(h.apply(o, kernel_op::SplitFaceInner{circle, std::nullopt, ngon(24, 0.5, 1.5, 1.5), kTop}));
  const Object s1 = o;
  ASSERT_EQ(claimed_edges(s1), 24u);
  ASSERT_TRUE(h.undo(o).has_value());
  expect_same_state(o, s0);
  EXPECT_EQ(claimed_edges(o), 0u);
  ASSERT_TRUE(h.redo(o).has_value());
  expect_same_state(o, s1);
  EXPECT_EQ(claimed_edges(o), 24u);
}

TEST(History, SubFaceLiftUndoRedo) {
  History h;
  Object o = slab();
  const auto imprint = std::get<op_report::SplitFaceInner>(
      must(h.apply(o, kernel_op::SplitFaceInner{{}, {}, square(1, 1, 2, 2), kTop})));
  const Object s1 = o;
  (void)must(h.apply(o, kernel_op::ExtrudeSubFace{imprint.face, 0.5}));
  const Object s2 = o;
  EXPECT_EQ(h.applied.top()->inverse, KernelOp(kernel_op::CollapseSubFace{imprint.face}));
  ASSERT_TRUE(h.undo(o).has_value());
  expect_same_state(o, s1);
  EXPECT_EQ(std::get<kernel_op::ExtrudeSubFace>(h.redo_entries.top()->op).distance, 0.5);
  ASSERT_TRUE(h.undo(o).has_value());
  expect_same_state(o, slab());
  ASSERT_TRUE(h.redo(o).has_value());
  ASSERT_TRUE(h.redo(o).has_value());
  expect_same_state(o, s2);
}

TEST(History, UndoAfterAnOutsideChangeRefusesAndKeepsTheEntry) {
  History h;
  Object o = make_box();
  (void)must(h.apply(o, kernel_op::PushPull{kTop, 0.5}));
  // An edit the history did not record moves the pushed face: the inverse's target is gone.
  ASSERT_TRUE(ops::push_pull_impl(o, kTop, 0.25, false).has_value());
  const Object before = o;
  auto r = h.undo(o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().debug(), "InverseFailed(PushPull(UnknownFace))");
  EXPECT_EQ(r.error().message(), "inverse op failed (kernel bug): no such face in this object");
  EXPECT_EQ(o, before);
  EXPECT_EQ(h.applied.size(), 1u);
  EXPECT_EQ(h.undo(o).error(), r.error());
}

TEST(History, ReplayThatMissesTheProofDiverges) {
  History h;
  Object o = make_box();
  (void)must(h.apply(o, kernel_op::PushPull{kTop, 0.5}));
  // Tamper with the recorded state: the replay can no longer reproduce it.
  AppliedEntry e = *h.applied.top();
  e.proof.faces[0].outer[0].x += 2e-9;
  h.applied.pop();
  h.applied.push(e);
  const Object before = o;
  auto r = h.undo(o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), HistoryErrorKind::Diverged);
  EXPECT_EQ(r.error().message(), "replayed op diverged from the recorded state (kernel bug)");
  EXPECT_EQ(o, before);
  EXPECT_EQ(h.undo(o).error().kind(), HistoryErrorKind::Diverged);
}

TEST(History, CopiesAreIndependent) {
  History h;
  Object o = make_box();
  (void)must(h.apply(o, kernel_op::PushPull{kTop, 0.5}));
  History copy = h;
  Object o2 = o;
  ASSERT_TRUE(h.undo(o).has_value());
  EXPECT_EQ(copy.applied.size(), 1u);
  EXPECT_TRUE(copy.redo_entries.empty());
  ASSERT_TRUE(copy.undo(o2).has_value());
  EXPECT_EQ(o, o2);
}

TEST(StateProof, RingMatchShift) {
  const Point3 A{0, 0, 0}, B{1, 0, 0}, C{0, 1, 0};
  struct Case {
    std::vector<Point3> a, b;
    std::optional<std::size_t> shift;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {{A, B, C}, {A, B, C}, 0},
      {{A, B, C}, {B, C, A}, 2},
      {{A, B, C}, {C, B, A}, std::nullopt},
      {{}, {}, std::nullopt},
      {{A, B}, {A, B, C}, std::nullopt},
      {{A, B, C}, {{1e-9 / 2, 0, 0}, B, C}, 0},
      {{A, B, C}, {{2e-9, 0, 0}, B, C}, std::nullopt},
      {{{nan, 0, 0}, B, C}, {{nan, 0, 0}, B, C}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ring_match_shift(c.a, c.b), c.shift);
}

TEST(StateProof, AlignSnapsRotatedRingsAndRestoresPlanes) {
  const Object want = make_box();
  Object o = want;
  // Start a loop elsewhere, nudge a vertex within tolerance and tilt a stored plane.
  Loop& l = o.loops.at_mut(o.faces.at(kTop).outer_loop);
  l.first = o.key(o.half_edges.at(l.first).next);
  o.vertices.at_mut(VertexId{8, 1}).pos.x += 5e-10;
  o.faces.at_mut(kTop).plane.d += 1e-12;
  EXPECT_TRUE(StateProof::of(want).verify_and_align(o));
  for (auto [k, v] : o.vertices) EXPECT_EQ(v.pos, want.vertices.at(k).pos);
  EXPECT_EQ(o.faces.at(kTop).plane, want.faces.at(kTop).plane);
}

TEST(StateProof, RefusesWhatDiffers) {
  const Object want = make_box();
  {
    Object o = want;
    o.vertices.at_mut(VertexId{8, 1}).pos.x += 2e-9;
    EXPECT_FALSE(StateProof::of(want).verify_and_align(o));
  }
  {
    Object o = slab();
    EXPECT_FALSE(StateProof::of(want).verify_and_align(o));
  }
  {
    StateProof empty;
    Object none;
    EXPECT_TRUE(empty.faces.empty());
    EXPECT_EQ(empty.verify_and_align(none), none.validate().has_value());
  }
}

TEST(Anchor, ReAnchorFindsPermutedRingButNotTheFlippedFace) {
  const Object o = make_box();
  const KernelOp op = kernel_op::PushPull{FaceId{40, 1}, 0.5};
  auto ring = o.loop_positions(o.faces.at(kTop).outer_loop);
  std::swap(ring[0], ring[2]);
  auto found = re_anchor(o, op, op_anchor::Face{{0, 0, 1}, ring});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(target_face(*found), kTop);
  auto flipped = re_anchor(o, op, op_anchor::Face{{0, 0, -1}, ring});
  EXPECT_EQ(flipped.error().debug(), "InverseFailed(PushPull(UnknownFace))");
  auto sticky = re_anchor(o, kernel_op::MergeInnerFace{kTop}, op_anchor::Face{{0, 0, -1}, ring});
  EXPECT_EQ(sticky.error().debug(), "InverseFailed(Sticky(UnknownFace))");
  auto edge = re_anchor(o, kernel_op::MergeFaces{EdgeId{}}, op_anchor::Edge{{1, 1, 1}, {1, 0, 1}});
  ASSERT_TRUE(edge.has_value());
  const auto ends = o.edge_endpoints(std::get<kernel_op::MergeFaces>(*edge).edge);
  EXPECT_TRUE((ends->first == Point3{1, 0, 1} && ends->second == Point3{1, 1, 1}) ||
              (ends->first == Point3{1, 1, 1} && ends->second == Point3{1, 0, 1}));
  auto no_edge = re_anchor(o, kernel_op::MergeFaces{EdgeId{}}, op_anchor::Edge{{5, 5, 5}, {1, 0, 1}});
  EXPECT_EQ(no_edge.error().debug(), "InverseFailed(Sticky(UnknownEdge))");
}

TEST(Anchor, MergePathRunsFromTheSmallerEnd) {
  Object o = slab();
  auto cut = ops::split_face_with_attrs(o, ops::SplitFace{kTop, {{2, 3, 1}, {1, 1.5, 1}, {1, 0, 1}}, std::nullopt});
  ASSERT_TRUE(cut.has_value());
  const auto path = reconstruct_merge_path(o, cut->cut_edges.front());
  EXPECT_EQ(path, (std::vector<Point3>{{1, 0, 1}, {1, 1.5, 1}, {2, 3, 1}}));
  EXPECT_TRUE(reconstruct_merge_path(o, EdgeId{900, 1}).empty());
  Object open = testing::make_open_box();
  for (auto [k, e] : open.edges)
    if (!e.twin) {
      EXPECT_TRUE(reconstruct_merge_path(open, k).empty());
      break;
    }
}

}  // namespace
}  // namespace zuv::kernel
