// Sketch records, error texts and adding segments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel/sketch/sketch.hpp"
#include "kernel/sketch_helpers.hpp"

namespace zuv::kernel::test {
namespace {

// Pins the three text forms of each error. Only the off-plane error carries data, the index of the
// offending input point, and its name leaves that index out while the message and debug form show
// it.
TEST(SketchError, TextsNamesAndDebugForms) {
  struct Case {
    SketchError error;
    const char* name;
    const char* message;
    const char* debug;
  };
  const Case cases[] = {
      {SketchError::point_off_plane(0), "PointOffPlane", "input point 0 is off the sketch plane",
       "PointOffPlane { which: 0 }"},
      {SketchError::point_off_plane(1), "PointOffPlane", "input point 1 is off the sketch plane",
       "PointOffPlane { which: 1 }"},
      {SketchErrorKind::DegenerateSegment, "DegenerateSegment", "segment endpoints coincide", "DegenerateSegment"},
      {SketchErrorKind::UnknownEdge, "UnknownEdge", "no such edge in this sketch", "UnknownEdge"},
      {SketchErrorKind::UnknownVertex, "UnknownVertex", "no such vertex in this sketch", "UnknownVertex"},
      {SketchErrorKind::UnknownRegion, "UnknownRegion", "no such region in this sketch", "UnknownRegion"},
      {SketchErrorKind::WouldRetopologize, "WouldRetopologize", "the move would cross or merge sketch geometry",
       "WouldRetopologize"},
      {SketchErrorKind::UnknownIsland, "UnknownIsland", "no such island in this sketch", "UnknownIsland"},
      {SketchErrorKind::MalformedRegion, "MalformedRegion", "region boundary does not form a valid profile",
       "MalformedRegion"},
      {SketchErrorKind::DegenerateCurve, "DegenerateCurve", "curve radius is degenerate", "DegenerateCurve"},
      {SketchErrorKind::UnknownCurve, "UnknownCurve", "no such curve chain in this sketch", "UnknownCurve"},
      {SketchErrorKind::CurveNotAnalytic, "CurveNotAnalytic", "the curve chain carries no analytic circle",
       "CurveNotAnalytic"},
      {SketchErrorKind::CurveNotRefacetable, "CurveNotRefacetable", "only a whole, untouched circle can be re-faceted",
       "CurveNotRefacetable"},
      {SketchErrorKind::SegmentsBelowFloor, "SegmentsBelowFloor", "a circle needs at least 24 segments",
       "SegmentsBelowFloor"},
      {SketchErrorKind::SegmentsAboveCap, "SegmentsAboveCap", "a circle allows at most 1024 segments",
       "SegmentsAboveCap"},
      {SketchErrorKind::RestoreConflicts, "RestoreConflicts",
       "the restored outline would cross geometry drawn since the extrusion", "RestoreConflicts"},
      {SketchErrorKind::OffsetTooSmall, "OffsetTooSmall", "offset distance is too small to produce a boundary",
       "OffsetTooSmall"},
      {SketchErrorKind::OffsetCollapsed, "OffsetCollapsed", "the offset distance collapses the boundary",
       "OffsetCollapsed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_name(c.error), c.name);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  // The table covers 17 kinds, so counting from 0 the last is 16; a kind inserted before it would
  // shift the number and fail here.
  EXPECT_EQ(static_cast<int>(SketchErrorKind::OffsetCollapsed), 16);
}

// A new sketch keeps the given plane unchanged and has no current curve. Other tests name their
// first edge, vertex or region as key 1, which rests on the slot numbering checked here.
TEST(Sketch, OnPlaneIsEmptyAndHandsOutSlotOne) {
  Sketch s = Sketch::on_plane(Plane{Vec3{0, 1, 0}, 2.0});
  EXPECT_TRUE(s.vertices.empty() && s.edges.empty() && s.regions.empty() && s.curves.empty() && s.islands.empty());
  EXPECT_EQ(s.plane, (Plane{Vec3{0, 1, 0}, 2.0}));
  EXPECT_FALSE(s.current_curve);
  EXPECT_EQ(s.vertices.next_key().index, 1u);
  EXPECT_EQ(s.edges.next_key().index, 1u);
  EXPECT_EQ(s.regions.next_key().index, 1u);
  EXPECT_EQ(s.curves.next_key().index, 1u);
  EXPECT_EQ(s.islands.next_key().index, 1u);
}

// Equal contents are not enough for a copy: it must also carry the freed slots, or the same later
// edits would give different keys in the two sketches.
TEST(Sketch, CopyHandsOutTheSameNextKeys) {
  Sketch s = xy_sketch();
  ring(s, rect(0, 0, 1, 1));
  seg(s, P(0, 0), P(1, 1));  // splits the square region: its key is freed
  Sketch c = s;
  EXPECT_EQ(c, s);
  EXPECT_EQ(c.regions.next_key(), s.regions.next_key());
  // Inserting into both sketches checks that the key really handed out agrees too, not just the
  // predicted one.
  EXPECT_EQ(c.regions.insert({}), s.regions.insert({}));
  EXPECT_EQ(c.edges.next_key(), s.edges.next_key());
}

// A curve's key and its data are separate: clearing the data leaves the key live, and edges tagged
// with it keep their tag.
TEST(Sketch, CurveRecordWithoutDataStillResolves) {
  Sketch s = xy_sketch();
  auto c = s.begin_curve_with_kind(P(0, 0), 1.0, CurveKind::Circle);
  ASSERT_TRUE(c);
  seg(s, P(1, 0), P(0, 1));
  s.curves.at_mut(*c) = std::nullopt;
  EXPECT_TRUE(s.curves.contains(*c));
  EXPECT_EQ(s.edges.at(key<SketchEdgeId>(1)).curve, c);
}

// Bad centres are reported before bad radii: the second case has both faults, a centre 2e-9 off
// the plane and a zero radius, and must give the centre's error.
TEST(BeginCurve, ChecksCentreThenRadius) {
  Sketch s = xy_sketch();
  struct Case {
    Point3 center;
    double radius;
    std::optional<SketchError> error;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {Point3{0, 0, 2e-9}, 1.0, SketchError::point_off_plane(0)},
      {Point3{0, 0, 2e-9}, 0.0, SketchError::point_off_plane(0)},
      {Point3{nan, 0, 0}, 1.0, SketchError::point_off_plane(0)},
      {P(0, 0), 1e-9, SketchErrorKind::DegenerateCurve},
      {P(0, 0), nan, SketchErrorKind::DegenerateCurve},
      {P(0, 0), std::numeric_limits<double>::infinity(), SketchErrorKind::DegenerateCurve},
      {P(0, 0), -1.0, SketchErrorKind::DegenerateCurve},
  };
  for (const Case& c : cases) {
    auto r = s.begin_curve_with_kind(c.center, c.radius, CurveKind::Circle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), *c.error);
  }
  // A refused call must leave neither a record nor a current curve, otherwise later segments would
  // be tagged with a curve that was never accepted.
  EXPECT_TRUE(s.curves.empty());
  EXPECT_FALSE(s.current_curve);

  // A radius of 1e-9 is refused above and 2e-9 is accepted here, which brackets the lower limit.
  auto ok = s.begin_curve_with_kind(P(0, 0), 2e-9, CurveKind::Polygon);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s.current_curve, *ok);
  // This segment starts at the curve's centre and is far longer than its radius: the tag comes
  // from the current curve alone, with no test that the ends lie on the circle.
  auto added = seg(s, P(0, 0), P(1, 0));
  EXPECT_EQ(s.edges.at(added.new_edges.at(0)).curve, *ok);
  EXPECT_EQ(s.curves.at(*ok)->kind, CurveKind::Polygon);
}

TEST(AddSegment, RefusalsLeaveTheSketchUnchanged) {
  Sketch s = xy_sketch();
  ring(s, rect(0, 0, 1, 1));
  auto c = s.begin_curve_with_kind(P(0.5, 0.5), 0.5, CurveKind::Circle);
  ASSERT_TRUE(c);
  const Sketch before = s;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Point3 a, b;
    SketchError error;
  };
  // The first point is checked before the second, so when both are off the plane, as in the first
  // case, index 0 is reported. Index 1 appears only once the first point has passed.
  const Case cases[] = {
      {Point3{0, 0, 2e-9}, Point3{0, 0, 5}, SketchError::point_off_plane(0)},
      {P(3, 3), Point3{4, 4, 2e-9}, SketchError::point_off_plane(1)},
      {Point3{nan, 0, 0}, P(1, 1), SketchError::point_off_plane(0)},
      {P(2, 2), Point3{std::numeric_limits<double>::infinity(), 0, 0}, SketchError::point_off_plane(1)},
      {P(2, 2), P(2 + 5e-10, 2), SketchErrorKind::DegenerateSegment},
      // Two different points that both snap to the corner (0, 0).
      {P(4e-10, 0), P(0, 4e-10), SketchErrorKind::DegenerateSegment},
  };
  for (const Case& cs : cases) {
    auto r = s.add_segment(cs.a, cs.b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), cs.error) << r.error().debug();
    // A vertex stored before the second point was checked, such as (3, 3) in the second case,
    // would show up as a difference here.
    EXPECT_EQ(s, before);
  }
}

TEST(AddSegment, EndsSnapToExistingVertices) {
  Sketch s = xy_sketch();
  seg(s, P(0, 0), P(1, 0));
  seg(s, P(1, 0), P(1, 1));
  // Both ends miss their vertices by 5e-10, within the snapping tolerance. The vertices were keyed
  // in drawing order, (0, 0) as 1, (1, 0) as 2 and (1, 1) as 3, so the new edge runs from 3 to 1
  // and closes a triangle.
  auto r = seg(s, P(1, 1 + 5e-10), P(5e-10, 0));
  EXPECT_TRUE(r.new_vertices.empty());
  ASSERT_EQ(r.new_edges.size(), 1u);
  EXPECT_EQ(s.edges.at(r.new_edges[0]).from, key<SketchVertexId>(3));
  EXPECT_EQ(s.edges.at(r.new_edges[0]).to, key<SketchVertexId>(1));
  EXPECT_EQ(r.regions_added.size(), 1u);
  expect_valid_sketch(s);
}

// Drawing over an existing edge changes no topology, so the result lists stay empty even though
// the edge's curve tag is updated.
TEST(AddSegment, RetracingAnEdgeAddsNothingButTakesTheCurrentCurve) {
  Sketch s = xy_sketch();
  ring(s, rect(0, 0, 1, 1));
  const auto regions_before = s.regions;
  auto c = s.begin_curve_with_kind(P(0, 0), 1.0, CurveKind::Circle);
  ASSERT_TRUE(c);
  auto r = seg(s, P(1, 0), P(0, 0));
  EXPECT_TRUE(r.new_vertices.empty() && r.new_edges.empty() && r.split_edges.empty());
  EXPECT_TRUE(r.regions_added.empty() && r.regions_removed.empty());
  EXPECT_EQ(s.edges.at(key<SketchEdgeId>(1)).curve, *c);
  EXPECT_EQ(s.regions, regions_before);
}

TEST(AddSegment, CrossingSplitsTheEdgeAndReusesItsSlot) {
  Sketch s = xy_sketch();
  auto c = s.begin_curve_with_kind(P(0, 5), 5.0, CurveKind::Circle);
  ASSERT_TRUE(c);
  seg(s, P(-1, 0), P(1, 0));  // edge 1v1 with the curve
  // With the current curve cleared, a tag on the split pieces can only come from the edge they
  // replace.
  s.current_curve.reset();
  auto r = seg(s, P(0, -1), P(0, 1));
  // The segment's own ends are listed first, in drawing order, and the crossing point comes last.
  ASSERT_EQ(r.new_vertices.size(), 3u);
  EXPECT_EQ(s.vertices.at(r.new_vertices[0]).position, P(0, -1));
  EXPECT_EQ(s.vertices.at(r.new_vertices[1]).position, P(0, 1));
  EXPECT_EQ(s.vertices.at(r.new_vertices[2]).position, P(0, 0));
  ASSERT_EQ(r.split_edges.size(), 1u);
  EXPECT_EQ(r.split_edges[0].first, key<SketchEdgeId>(1));
  ASSERT_EQ(r.split_edges[0].second.size(), 2u);
  // Splitting frees slot 1 and the first piece takes it again as version 3, so the old key 1v1 no
  // longer finds an edge. The second piece gets the unused slot 2.
  EXPECT_EQ(r.split_edges[0].second[0], key<SketchEdgeId>(1, 3));
  EXPECT_EQ(r.split_edges[0].second[1], key<SketchEdgeId>(2));
  for (auto e : r.split_edges[0].second) EXPECT_EQ(s.edges.at(e).curve, *c);
  ASSERT_EQ(r.new_edges.size(), 2u);
  // The new edges follow the drawn direction, (0, -1) to (0, 0) and then on to (0, 1).
  EXPECT_EQ(s.edges.at(r.new_edges[0]).from, r.new_vertices[0]);
  EXPECT_EQ(s.edges.at(r.new_edges[0]).to, r.new_vertices[2]);
  EXPECT_EQ(s.edges.at(r.new_edges[1]).to, r.new_vertices[1]);
  EXPECT_FALSE(s.edges.at(r.new_edges[0]).curve);
  EXPECT_TRUE(r.regions_added.empty());
  // The shared vertex at the crossing joins all four edges into one island, though they enclose no
  // region.
  EXPECT_EQ(s.islands.size(), 1u);
  expect_valid_sketch(s);
}

// The new segment starts on the inside of the old edge, so that edge must split at (1, 0) for the
// two to share a vertex. Two halves and the stem make three edges.
TEST(AddSegment, TJunctionSplitsTheTouchedEdge) {
  Sketch s = xy_sketch();
  seg(s, P(0, 0), P(2, 0));
  auto r = seg(s, P(1, 0), P(1, 1));
  EXPECT_EQ(r.new_vertices.size(), 2u);
  ASSERT_EQ(r.split_edges.size(), 1u);
  EXPECT_EQ(r.split_edges[0].second.size(), 2u);
  EXPECT_EQ(r.new_edges.size(), 1u);
  EXPECT_EQ(s.edges.size(), 3u);
  expect_valid_sketch(s);
}

TEST(AddSegment, CollinearOverlapSharesTheCommonStretch) {
  Sketch s = xy_sketch();
  seg(s, P(0, 0), P(2, 0));
  auto r = seg(s, P(1, 0), P(3, 0));
  // The old edge splits at 1; the stretch 1..2 is reused; only 2..3 is new.
  ASSERT_EQ(r.split_edges.size(), 1u);
  EXPECT_EQ(r.split_edges[0].second.size(), 2u);
  ASSERT_EQ(r.new_edges.size(), 1u);
  EXPECT_EQ(s.vertices.at(s.edges.at(r.new_edges[0]).from).position, P(2, 0));
  EXPECT_EQ(s.vertices.at(s.edges.at(r.new_edges[0]).to).position, P(3, 0));
  // The stretches 0..1, 1..2 and 2..3 are stored once each, between four vertices; a second edge
  // over 1..2 would make four.
  EXPECT_EQ(s.edges.size(), 3u);
  EXPECT_EQ(s.vertices.size(), 4u);
  expect_valid_sketch(s);
}

TEST(AddSegment, ClosingASquareAddsOneRegion) {
  Sketch s = xy_sketch();
  auto rs = ring(s, rect(0, 0, 1, 1));
  // Three sides leave the outline open, so only the fourth call may report a region.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rs[i].regions_added.empty());
  EXPECT_EQ(rs[3].regions_added, std::vector{key<SketchRegionId>(1)});
  EXPECT_TRUE(rs[3].regions_removed.empty());
}

// A line crossing a short edge within the tolerance of the edge's end passes through that end
// vertex: the edge is not split (no piece from a vertex to itself), the line is cut there.
TEST(AddSegment, CrossingNearAnEdgeEndLandsOnTheEnd) {
  Sketch s = xy_sketch();
  seg(s, P(0, 0), P(0.001, 0));
  // The line crosses at x = 5e-10, which is within the tolerance of vertex 1 at (0, 0), so both of
  // its halves meet at that vertex.
  auto r = seg(s, P(5e-10, -1), P(5e-10, 1));
  EXPECT_TRUE(r.split_edges.empty());
  ASSERT_EQ(r.new_edges.size(), 2u);
  EXPECT_EQ(s.edges.at(r.new_edges[0]).to, key<SketchVertexId>(1));
  // Splitting at the snapped point would leave a piece running from vertex 1 to itself, which this
  // loop rules out for the whole sketch.
  for (const auto& [k, e] : s.edges) EXPECT_NE(e.from, e.to) << k.debug();
  expect_valid_sketch(s);
}

}  // namespace
}  // namespace zuv::kernel::test
