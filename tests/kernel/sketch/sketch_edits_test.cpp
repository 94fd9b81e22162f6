// Sketch edits: scaffolding, removing and restoring edges, moving vertices, transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/sketch/sketch.hpp"
#include "kernel/sketch_helpers.hpp"

namespace zuv::kernel::test {
namespace {

using R = SketchRegionId;
using E = SketchEdgeId;

/// Two unit squares sharing the side x = 1.
Sketch two_squares() {
  Sketch s = xy_sketch();
  ring(s, rect(0, 0, 1, 1));
  // This ring runs back over the side x = 1 that the first one drew. The stretch stays one edge
  // with a region on either side, which gives seven edges in all.
  ring(s, rect(1, 0, 2, 1));
  return s;
}

// Tests the outer outline and ignores holes, so a point inside a hole can also match the region
// around it. Returns the first match met, or nothing when the point lies outside them all.
std::optional<R> region_containing(const Sketch& s, Point3 p) {
  for (const auto& [k, r] : s.regions) {
    if (geom2d::point_inside_polygon(p, positions(s, r.outer), s.plane.normal)) return k;
  }
  return std::nullopt;
}

TEST(Scaffolding, SharedSideStays) {
  Sketch s = two_squares();
  auto left = region_containing(s, P(0.5, 0.5));
  ASSERT_TRUE(left);
  auto edges = s.region_scaffolding(*left);
  ASSERT_TRUE(edges);
  // Of the left square's four sides, the one at x = 1 is held back because the right square still
  // needs it.
  EXPECT_EQ(edges->size(), 3u);
  const auto shared = s.edge_at_positions(P(1, 0), P(1, 1));
  ASSERT_TRUE(shared);
  EXPECT_FALSE(edges->contains(*shared));
  EXPECT_EQ(s.regions_scaffolding({*left}), *edges);
  // The sketch has two regions, so key 40 names none and the call reports an error rather than an
  // empty set.
  EXPECT_EQ(s.region_scaffolding(key<R>(40)).error(), SketchError(SketchErrorKind::UnknownRegion));
}

TEST(Scaffolding, HoleBoundaryBelongsToBothRegions) {
  Sketch s = xy_sketch();
  ring(s, rect(0, 0, 10, 10));
  ring(s, rect(4, 4, 6, 6));
  auto outer = s.region_scaffolding(key<R>(1));
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->size(), 4u);  // the small square's sides bound both regions
  // Each side of the small square also borders the region around it, so none may go with the inner
  // region alone.
  EXPECT_TRUE(s.region_scaffolding(key<R>(2))->empty());
}

TEST(RemoveEdges, LoneSquareLeavesNothing) {
  Sketch s = xy_sketch();
  ring(s, rect(0, 0, 1, 1));
  // Key 99 names no edge and is passed over; the four real sides still go, along with the vertices
  // and the region that depended on them.
  s.remove_edges({key<E>(1), key<E>(2), key<E>(3), key<E>(4), key<E>(99)});
  EXPECT_TRUE(s.edges.empty());
  EXPECT_TRUE(s.vertices.empty());
  EXPECT_TRUE(s.regions.empty());
  EXPECT_TRUE(s.islands.empty());
  // The smallest keys were freed last and come back first.
  EXPECT_EQ(s.edges.next_key(), key<E>(1, 3));
}

TEST(RemoveEdges, RestoreBringsTheOutlineBack) {
  Sketch s = two_squares();
  auto c = s.begin_curve_with_kind(P(3, 0.5), 1.0, CurveKind::Circle);
  ASSERT_TRUE(c);
  // This tail hangs on the corner (2, 0) and keeps that vertex in use once the right square's own
  // sides are gone.
  seg(s, P(2, 0), P(3, 0));
  s.current_curve.reset();
  auto right = region_containing(s, P(1.5, 0.5));
  ASSERT_TRUE(right);
  auto doomed = s.region_scaffolding(*right);
  ASSERT_TRUE(doomed);
  const Sketch before = s;

  // What a region commit remembers: the removed edges and the vertices that go with them.
  RemovedScaffolding removed;
  // Ends are recorded as positions, and before the removal, because the vertex keys may no longer
  // be valid afterwards.
  for (auto k : *doomed) {
    const auto& e = s.edges.at(k);
    removed.edges.push_back({s.vertices.at(e.from).position, s.vertices.at(e.to).position, e.curve});
  }
  // Of the right square's corners, (2, 1) is the one left without edges: (1, 0) and (1, 1) stay on
  // the shared side and (2, 0) on the tail.
  removed.points.push_back(P(2, 1));
  s.remove_edges(*doomed);
  EXPECT_EQ(s.regions.size(), 1u);
  EXPECT_FALSE(s.find_or_plan_vertex(P(2, 1)));
  EXPECT_TRUE(s.find_or_plan_vertex(P(2, 0)));  // still used by the tail

  ASSERT_TRUE(s.restore_edges(removed));
  EXPECT_EQ(s.regions.size(), 2u);
  EXPECT_EQ(s.edges.size(), before.edges.size());
  // Edges are matched by their end positions, since a restored edge may come back under another
  // key.
  for (const auto& [k, e] : before.edges) {
    auto again = s.edge_at_positions(before.vertices.at(e.from).position, before.vertices.at(e.to).position);
    ASSERT_TRUE(again);
    EXPECT_EQ(s.edges.at(*again).curve, e.curve);
  }
  expect_valid_sketch(s);
}

TEST(RemoveEdges, RestoreRefusesWhenLaterDrawingCrossesTheOutline) {
  Sketch s = xy_sketch();
  ring(s, rect(0, 0, 1, 1));
  RemovedScaffolding removed;
  for (const auto& [k, e] : s.edges) {
    removed.edges.push_back({s.vertices.at(e.from).position, s.vertices.at(e.to).position, e.curve});
  }
  removed.points = rect(0, 0, 1, 1);
  s.remove_edges(*s.region_scaffolding(key<R>(1)));
  // Crosses the remembered sides x = 0 and x = 1 at half height, so putting them back would need
  // new crossing vertices.
  seg(s, P(-1, 0.5), P(2, 0.5));
  const Sketch before = s;
  auto r = s.restore_edges(removed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SketchError(SketchErrorKind::RestoreConflicts));
  // A refused restore must leave nothing half done: the whole sketch is compared, not just its
  // edges.
  EXPECT_EQ(s, before);
}

TEST(RemoveEdge, DiagonalGoesWithoutItsVertices) {
  Sketch s = xy_sketch();
  ring(s, rect(0, 0, 1, 1));
  auto d = seg(s, P(0, 0), P(1, 1));
  // Both ends land on existing corners, so the diagonal adds one edge and splits the square into
  // two triangles.
  ASSERT_EQ(d.new_edges.size(), 1u);
  auto r = s.remove_edge(d.new_edges[0]);
  ASSERT_TRUE(r);
  // The corners stay because the square's sides still use them.
  EXPECT_TRUE(r->vertices_removed.empty());
  // Removing the diagonal takes away the regions that drawing it added, and one four-cornered
  // region replaces them.
  EXPECT_EQ(r->regions_removed, d.regions_added);
  EXPECT_EQ(r->regions_added.size(), 1u);
  EXPECT_EQ(s.regions.at(r->regions_added[0]).outer.size(), 4u);
  // Removing a key a second time is an error here, whereas remove_edges passes over keys it does
  // not know.
  EXPECT_EQ(s.remove_edge(d.new_edges[0]).error(), SketchError(SketchErrorKind::UnknownEdge));
}

TEST(RemoveEdge, LoneEdgeTakesBothVertices) {
  Sketch s = xy_sketch();
  auto a = seg(s, P(0, 0), P(1, 0));
  auto r = s.remove_edge(a.new_edges[0]);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->vertices_removed, a.new_vertices);
  EXPECT_TRUE(s.islands.empty());
}

TEST(Lookups, EdgeAtPositionsEitherWayRound) {
  Sketch s = xy_sketch();
  seg(s, P(0, 0), P(1, 0));
  seg(s, P(1, 0), P(1, 1));
  EXPECT_EQ(s.edge_at_positions(P(0, 0), P(1, 0)), key<E>(1));
  // The ends are given in reverse, and one is 5e-10 off, which still counts as the same point.
  EXPECT_EQ(s.edge_at_positions(P(1, 5e-10), P(0, 0)), key<E>(1));
  // Both points are vertices, but no edge joins them directly; in the next check (3, 3) is not a
  // vertex at all.
  EXPECT_FALSE(s.edge_at_positions(P(0, 0), P(1, 1)));
  EXPECT_FALSE(s.edge_at_positions(P(0, 0), P(3, 3)));
  EXPECT_EQ(s.edge_between(key<SketchVertexId>(3), key<SketchVertexId>(2)), key<E>(2));
  EXPECT_TRUE(s.vertex_has_edges(key<SketchVertexId>(1)));
  EXPECT_FALSE(s.vertex_has_edges(key<SketchVertexId>(9)));
}

TEST(Lookups, CurveEdgesInSlotOrder) {
  Sketch s = xy_sketch();
  auto c = s.begin_curve_with_kind(P(0, 0), 1.0, CurveKind::Circle);
  ASSERT_TRUE(c);
  seg(s, P(1, 0), P(0, 1));
  seg(s, P(0, 1), P(-1, 0));
  s.current_curve.reset();
  // Drawn after the curve was ended, so it must not be listed, although both its ends lie on the
  // circle.
  seg(s, P(-1, 0), P(1, 0));
  EXPECT_EQ(s.curve_edges(*c), (std::vector{key<E>(1), key<E>(2)}));
  EXPECT_TRUE(s.curve_edges(key<SketchCurveId>(7)).empty());
}

TEST(MoveVertex, CornerOutwardKeepsKeysAndDropsTheCurve) {
  Sketch s = xy_sketch();
  auto c = s.begin_curve_with_kind(P(0.5, 0.5), 0.7, CurveKind::Circle);
  ASSERT_TRUE(c);
  ring(s, rect(0, 0, 1, 1));
  s.current_curve.reset();
  const auto corner = *s.find_or_plan_vertex(P(1, 1));
  const auto regions = s.regions;
  auto r = s.move_vertex(corner, P(1.1, 1.1));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, P(1, 1));
  EXPECT_EQ(s.vertices.at(corner).position, P(1.1, 1.1));
  // The region keeps its key and its outline, because a move changes a vertex's position and not
  // the vertices the outline runs through.
  EXPECT_EQ(s.regions, regions);
  EXPECT_TRUE(s.curves.contains(*c));
  // The curve's key stays in the map with an empty value: edges can go on referring to it, but it
  // no longer describes a circle, as the moved corner has left it.
  EXPECT_FALSE(s.curves.at(*c).has_value());
}

TEST(MoveVertex, Refusals) {
  Sketch base = xy_sketch();
  ring(base, rect(0, 0, 1, 1));
  // A separate wall at x = 3, there for the moves below to run into. Moving the corner to (4, 1)
  // would take the side from (1, 0) across it at y = 2/3.
  seg(base, P(3, 0), P(3, 2));
  const auto corner = *base.find_or_plan_vertex(P(1, 1));
  struct Case {
    SketchVertexId v;
    Point3 to;
    SketchError error;
  };
  const Case cases[] = {
      {key<SketchVertexId>(40), P(0, 0), SketchErrorKind::UnknownVertex},
      {corner, Point3{1, 1, 1e-8}, SketchError::point_off_plane(0)},
      {corner, P(1, 5e-10), SketchErrorKind::DegenerateSegment},  // onto its neighbour (1, 0)
      {corner, P(3, 0), SketchErrorKind::WouldRetopologize},      // onto another vertex
      {corner, P(4, 1), SketchErrorKind::WouldRetopologize},      // an edge crosses x = 3
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so base can serve afterwards to show that the refusal
    // changed nothing.
    Sketch s = base;
    auto r = s.move_vertex(c.v, c.to);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error) << r.error().debug();
    EXPECT_EQ(s, base);
  }
}

TEST(MoveVertex, RegionThatNoLongerHoldsItsHoleIsRefused) {
  Sketch base = xy_sketch();
  ring(base, rect(0, 0, 10, 10));
  ring(base, rect(4, 4, 6, 6));
  Sketch s = base;
  // Pulling the corner in past the small square crosses nothing, but leaves the hole outside.
  auto r = s.move_vertex(*s.find_or_plan_vertex(P(10, 10)), P(3, 3));
  // The outline would become (0, 0), (10, 0), (3, 3), (0, 10). At x = 4 its upper edge is at about
  // y = 2.6, well below the hole, which starts at y = 4.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SketchError(SketchErrorKind::MalformedRegion));
  EXPECT_EQ(s, base);
}

TEST(SketchTransform, InPlaneSimilarity) {
  const Plane xy{Vec3{0, 0, 1}, 0.0};
  auto rot = Transform::rotation(Vec3{0, 0, 1}, 0.3);
  ASSERT_TRUE(rot);
  struct Case {
    Transform t;
    bool similar;
    double scale;
  };
  const Case cases[] = {
      {*rot, true, 1.0},
      {Transform::diagonal(2, 2, 5), true, 2.0},
      {Transform::diagonal(2, 1, 1), false, 0.0},
  };
  // Only the effect within the plane matters: diagonal(2, 2, 5) counts as a scale of 2, since the
  // 5 acts along the normal. A stretch along one axis is no similarity, and its scale is then not
  // checked.
  for (const Case& c : cases) {
    auto [similar, scale] = in_plane_similarity_scale(c.t, xy);
    EXPECT_EQ(similar, c.similar);
    if (c.similar) {
      EXPECT_NEAR(scale, c.scale, 1e-12);
    }
  }
}

TEST(SketchTransform, WholeSketch) {
  Sketch base = xy_sketch();
  auto c = base.begin_curve_with_kind(P(1, 1), 1.0, CurveKind::Circle);
  ASSERT_TRUE(c);
  ring(base, rect(0, 0, 1, 1));

  Sketch s = base;
  ASSERT_TRUE(s.apply_transform(Transform::scale(2)));
  // A uniform scale keeps the circle a circle, so its radius goes from 1 to 2 and its centre from
  // (1, 1) to (2, 2).
  EXPECT_EQ(s.curves.at(*c)->radius, 2.0);
  EXPECT_EQ(s.curves.at(*c)->center, P(2, 2));
  EXPECT_EQ(s.vertices.at(key<SketchVertexId>(3)).position, P(2, 2));
  EXPECT_EQ(s.regions, base.regions);

  s = base;
  ASSERT_TRUE(s.apply_transform(Transform::diagonal(2, 1, 1)));
  // Stretching x alone would turn the circle into an ellipse, so the curve loses its shape while
  // its key stays.
  EXPECT_FALSE(s.curves.at(*c).has_value());

  s = base;
  auto lift = Transform::translation(Vec3{0, 0, 3});
  ASSERT_TRUE(s.apply_transform(lift));
  // The plane moves along with the whole sketch. Lifting a single island is refused instead, as it
  // would leave the plane the others share.
  EXPECT_EQ(s.plane, (Plane{Vec3{0, 0, 1}, 3.0}));

  s = base;
  EXPECT_EQ(s.apply_transform(Transform::diagonal(-1, 1, 1)).error(), TransformError::Reflection);
  EXPECT_EQ(s.apply_transform(Transform::diagonal(1, 1, 0)).error(), TransformError::Singular);
  EXPECT_EQ(s, base);
}

TEST(SketchTransform, Island) {
  Sketch base = xy_sketch();
  ring(base, rect(0, 0, 1, 1));
  ring(base, rect(3, 0, 4, 1));
  // The left square was drawn first; its corners are vertices 1 to 4, and those of the right
  // square start at 5.
  const SketchIslandId left{1, 1};
  struct Case {
    Transform t;
    // No value means that the transform must succeed.
    std::optional<IslandTransformError> error;
  };
  // The right square spans x = 3 to 4. A shift by 3 lays the left one exactly on top of it, 2.5
  // makes them overlap, and 2 brings the sides together at x = 3, which already counts as a change
  // of topology.
  const Case cases[] = {
      {Transform::translation(Vec3{0, 5, 0}), std::nullopt},
      {Transform::translation(Vec3{3, 0, 0}), SketchError(SketchErrorKind::WouldRetopologize)},
      {Transform::translation(Vec3{2.5, 0.5, 0}), SketchError(SketchErrorKind::WouldRetopologize)},
      {Transform::translation(Vec3{2, 0, 0}), SketchError(SketchErrorKind::WouldRetopologize)},  // touches
      {Transform::translation(Vec3{0, 0, 1}), SketchError::point_off_plane(0)},
      // Refused like the whole-sketch transform, although the island would stay in the plane.
      {Transform::diagonal(-1, 1, 1), TransformError::Reflection},
      {Transform::diagonal(1, 0, 1), TransformError::Singular},
  };
  for (const Case& c : cases) {
    Sketch s = base;
    auto r = s.apply_transform_island(left, c.t);
    if (!c.error) {
      ASSERT_TRUE(r);
      EXPECT_EQ(s.vertices.at(key<SketchVertexId>(1)).position, P(0, 5));
      // The other island must stay where it was.
      EXPECT_EQ(s.vertices.at(key<SketchVertexId>(5)).position, P(3, 0));
      EXPECT_EQ(s.regions, base.regions);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), *c.error);
    EXPECT_EQ(s, base);
  }
  Sketch s = base;
  // The island key is checked even when the transform would move nothing.
  EXPECT_EQ(s.apply_transform_island(SketchIslandId{9, 1}, Transform::identity()).error(),
            IslandTransformError(SketchError(SketchErrorKind::UnknownIsland)));
}

TEST(SketchTransform, IslandCurves) {
  Sketch s = xy_sketch();
  auto whole = s.begin_curve_with_kind(P(0.5, 0.5), 0.7, CurveKind::Circle);
  ASSERT_TRUE(whole);
  ring(s, rect(0, 0, 1, 1));
  auto other = s.begin_curve_with_kind(P(3.5, 0.5), 0.7, CurveKind::Circle);
  ASSERT_TRUE(other);
  ring(s, rect(3, 0, 4, 1));
  s.current_curve.reset();
  // Moves the circle carried by the first island's edges and leaves the second island's alone.
  ASSERT_TRUE(s.apply_transform_island(SketchIslandId{1, 1}, Transform::translation(Vec3{0, 5, 0})));
  EXPECT_EQ(s.curves.at(*whole)->center, P(0.5, 5.5));
  EXPECT_EQ(s.curves.at(*other)->center, P(3.5, 0.5));
  // The island keeps its key after the first move. This stretch takes it from y = 5 to 6 up to y =
  // 10 to 12, still clear of the other island, so it succeeds and just the circle's shape is lost.
  ASSERT_TRUE(s.apply_transform_island(SketchIslandId{1, 1}, Transform::diagonal(1, 2, 1)));
  EXPECT_FALSE(s.curves.at(*whole).has_value());
}

}  // namespace
}  // namespace zuv::kernel::test
