// The document's drawing-gesture runner: what it records, what it refuses, and that the end step
// runs on every path.
#include "kernel/document/sketch_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kernel/doc_helpers.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {
namespace {

SketchGestureInput gesture_ring_input(const std::vector<Point3>& pts, std::optional<CurveAnalytic> curve = {}) {
  SketchGestureInput in;
  in.curve = curve;
  auto& segs = curve ? in.curve_segments : in.plain_segments;
  for (std::size_t i = 0; i < pts.size(); ++i) segs.emplace_back(pts[i], pts[(i + 1) % pts.size()]);
  return in;
}

TEST(SketchGestureRunner, RingsRecordOneEntryAndAnswerTheirRegion) {
  Document doc;
  const SketchId s = doc.insert_fresh_sketch(doctest::kXY);
  auto out = run_sketch_gesture(doc, s, gesture_ring_input(doctest::rect(0, 0, 2, 1)));
  ASSERT_TRUE(out.has_value()) << out.error().debug();
  EXPECT_FALSE(out->curve.has_value());
  const auto& regions = out->regions;
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_TRUE(doc.sketch(s)->regions.contains(regions[0]));
  ASSERT_EQ(doc.stores().undo_stack.size(), 1u);
  EXPECT_NE(doc.stores().undo_stack.top()->get_if<action::SketchGesture>(), nullptr);
  EXPECT_FALSE(doc.stores().fresh_sketches.contains(s));

  // A curve gesture: every ring edge carries the curve, which is no longer current afterwards.
  const CurveAnalytic circle{doctest::P(5, 0), 1.0, CurveKind::Circle};
  auto ring = run_sketch_gesture(doc, s, gesture_ring_input(doctest::ngon(12, 1.0, 5, 0), circle));
  ASSERT_TRUE(ring.has_value()) << ring.error().debug();
  ASSERT_TRUE(ring->curve.has_value());
  for (const auto& [id, edge] : doc.sketch(s)->edges) {
    if (edge.curve) {
      EXPECT_EQ(*edge.curve, *ring->curve);
    }
  }
  EXPECT_FALSE(doc.sketch(s)->current_curve.has_value());
  EXPECT_EQ(doc.stores().undo_stack.size(), 2u);
  doctest::expect_valid(doc);
}

TEST(SketchGestureRunner, FailuresStillEndTheGesture) {
  struct Case {
    const char* what;
    SketchGestureInput input;
    const char* code;          // the error's refusal name
    std::size_t undo_entries;  // after the failure
  };
  // A 1e-8 m circle of 128 facets passes the radius check, but its facets are below 1 nm.
  const CurveAnalytic tiny{doctest::P(0, 0), 1e-8, CurveKind::Circle};
  SketchGestureInput off_plane = gesture_ring_input(doctest::rect(0, 0, 1, 1));
  off_plane.plain_segments.emplace_back(doctest::P(3, 3), Point3{4, 4, 1});
  // The tiny circle's curve record went in before its first facet was refused, so the gesture
  // records it (a command's transaction rolls it back with the rest).
  const Case cases[] = {
      {"facets below the point tolerance", gesture_ring_input(doctest::ngon(128, 1e-8), tiny), "DegenerateSegment", 1},
      {"radius at the tolerance",
       gesture_ring_input(doctest::ngon(8, 1.0), CurveAnalytic{doctest::P(0, 0), 1e-9, CurveKind::Circle}),
       "DegenerateCurve", 0},
      // The rectangle went in before the bad segment: it stays, recorded as one gesture.
      {"a segment off the plane after a rectangle", off_plane, "PointOffPlane", 1},
  };
  for (const Case& c : cases) {
    Document doc;
    const SketchId s = doc.insert_fresh_sketch(doctest::kXY);
    auto out = run_sketch_gesture(doc, s, c.input);
    ASSERT_FALSE(out.has_value()) << c.what;
    EXPECT_EQ(refusal_name(out.error()), c.code) << c.what;
    EXPECT_FALSE(doc.stores().sketch_gesture.has_value()) << c.what;
    EXPECT_FALSE(doc.sketch(s)->current_curve.has_value()) << c.what;
    EXPECT_EQ(doc.stores().undo_stack.size(), c.undo_entries) << c.what;
    doctest::expect_valid(doc);
  }
}

TEST(SketchGestureRunner, RefusesStaleOrBusySketches) {
  Document doc;
  const SketchId s = doc.insert_fresh_sketch(doctest::kXY);
  const SketchId t = doc.insert_fresh_sketch(doctest::kXY);
  ASSERT_TRUE(begin_sketch_gesture(doc, t).has_value());
  EXPECT_EQ(run_sketch_gesture(doc, s, gesture_ring_input(doctest::rect(0, 0, 1, 1))).error().kind(),
            DocErrorKind::SketchGestureAlreadyOpen);
  ASSERT_TRUE(end_sketch_gesture(doc, t).has_value());
  ASSERT_TRUE(delete_sketch(doc, s).has_value());
  EXPECT_EQ(run_sketch_gesture(doc, s, gesture_ring_input(doctest::rect(0, 0, 1, 1))).error().kind(),
            DocErrorKind::UnknownSketch);
  EXPECT_FALSE(doc.stores().sketch_gesture.has_value());
}

TEST(SketchGestureRunner, NetRegionsDropThoseSplitLater) {
  // A square, then a line across it: the square's region is split away, its halves remain.
  Document doc;
  const SketchId s = doc.insert_fresh_sketch(doctest::kXY);
  SketchGestureInput in = gesture_ring_input(doctest::rect(0, 0, 2, 2));
  in.plain_segments.emplace_back(doctest::P(1, -1), doctest::P(1, 3));
  auto out = run_sketch_gesture(doc, s, in);
  ASSERT_TRUE(out.has_value()) << out.error().debug();
  const auto& regions = out->regions;
  ASSERT_EQ(regions.size(), 2u);
  for (SketchRegionId r : regions) EXPECT_TRUE(doc.sketch(s)->regions.contains(r));
  EXPECT_EQ(doc.sketch(s)->regions.size(), 2u);
}

TEST(SketchGestureRunner, NetRegionsAgreeWithThePlainListOnRandomRecords) {
  // The plain reading: drop what a record removes, append what it adds unless present.
  auto plain = [](const std::vector<SegmentAdded>& records) {
    std::vector<SketchRegionId> regions;
    for (const auto& rec : records) {
      std::erase_if(regions, [&](SketchRegionId r) { return std::ranges::count(rec.regions_removed, r) > 0; });
      for (SketchRegionId r : rec.regions_added) {
        if (std::ranges::count(regions, r) == 0) regions.push_back(r);
      }
    }
    return regions;
  };
  // Few slots and versions, so that slots are reused by other keys and keys come back; then long
  // runs, whose gone entries are compacted away while regions keep coming and going.
  struct Case {
    int rounds;
    std::size_t records, slots, adds, removes;
  };
  const Case cases[] = {{500, 8, 6, 4, 3}, {3, 1500, 1500, 12, 10}};
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    auto key = [&] {
      return SketchRegionId{static_cast<std::uint32_t>(rng() % c.slots), static_cast<std::uint32_t>(rng() % 2)};
    };
    for (int round = 0; round < c.rounds; ++round) {
      std::vector<SegmentAdded> records(rng() % c.records);
      for (auto& rec : records) {
        for (std::size_t i = rng() % c.adds; i > 0; --i) rec.regions_added.push_back(key());
        for (std::size_t i = rng() % c.removes; i > 0; --i) rec.regions_removed.push_back(key());
      }
      ASSERT_EQ(net_created_regions(records), plain(records)) << c.slots << " slots, round " << round;
    }
  }
}

}  // namespace
}  // namespace zuv::kernel
