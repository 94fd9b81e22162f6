// Splitting faces along cut paths and merging them back: refusals, keys, holes, restore records
// and the coplanar merge sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kernel/geom/geom2d.hpp"
#include "kernel/ops/face_merge.hpp"
#include "kernel/ops/face_split.hpp"
#include "kernel/ops/push_pull.hpp"
#include "kernel/solid_helpers.hpp"

namespace zuv::kernel::ops {
namespace {

using kernel::testing::counts;
using kernel::testing::expect_valid_solid;
using kernel::testing::make_box;

using testing::kTop;

// Box [0,3]^2 x [0,1] with a square hole loop [1,2]^2 in its top, the block on it pushed flush:
// the block's top fills the hole as a separate coplanar face (FaceId 11).
Object box_with_flush_block() {
  // The box's points take indices 0 to 7 and the block's points follow from 8, so every block
  // index below is a box index plus 8.
  std::vector<Point3> pts = kernel::testing::box_points({0, 0, 0}, {3, 3, 1});
  for (const Point3& p : kernel::testing::box_points({1, 1, 1}, {2, 2, 1.5})) pts.push_back(p);
  std::vector<IndexRing> faces = kernel::testing::box_faces();
  std::vector<std::vector<IndexRing>> holes(6);
  // The hole ring runs against the direction of the block's top ring: 8, 10, 11, 9 here, but 12,
  // 13, 15, 14 for the top. It is attached to face index 1, which becomes FaceId 2, the top of the
  // large box.
  holes[1] = {{8, 10, 11, 9}};
  const auto block = kernel::testing::box_faces();
  // Faces 0 and 1 of the block are skipped. Its bottom would close the hole the block stands on,
  // and its top is added after the loop so that it comes last.
  for (std::size_t i = 2; i < 6; ++i) {
    IndexRing r;
    for (std::size_t k : block[i]) r.push_back(k + 8);
    faces.push_back(r);
  }
  // Six box faces and four block walls come before this one, so it is the eleventh face and gets
  // FaceId 11, the key the tests use for it.
  faces.push_back({12, 13, 15, 14});
  auto o = Object::from_polygons_impl(pts, faces, {}, {}, {}, holes, tol::POINT_MERGE);
  EXPECT_TRUE(o.has_value());
  // The block's top starts at z = 1.5, and moving it by -0.5 brings it to z = 1, level with the
  // top around it.
  auto r = push_pull_impl(*o, FaceId{11, 1}, -0.5, false);
  EXPECT_TRUE(r.has_value());
  return std::move(*o);
}

// Runs a split and checks its contract at the same time: a successful cut must leave a valid solid
// with the same watertight state as before, and a refused one must leave the object equal to the
// copy taken first. Tests that call this need to check only the result itself.
StickyResult<FaceSplitReport> split(Object& o, FaceId f, std::vector<Point3> path,
                                    std::optional<RestorePair> restore = std::nullopt) {
  const Object before = o;
  auto r = split_face_with_attrs(o, SplitFace{f, std::move(path), std::move(restore)});
  if (r) {
    expect_valid_solid(o, before.watertight);
  } else {
    EXPECT_EQ(o, before) << "a refused split changed the object";
  }
  return r;
}

// Holds merges to the same contract as split. Because a refused merge must leave its object
// unchanged, several refusal cases can share one object.
StickyResult<FaceMergeReport> merge(Object& o, EdgeId e) {
  const Object before = o;
  auto r = merge_faces(o, e);
  if (r) {
    expect_valid_solid(o, before.watertight);
  } else {
    EXPECT_EQ(o, before) << "a refused merge changed the object";
  }
  return r;
}

TEST(FaceSplit, ErrorTexts) {
  EXPECT_EQ(StickyError(StickyErrorKind::EndpointNotOnBoundary, 1).message(),
            "path endpoint 1 is not on the face boundary");
  // The debug text shows the index only for kinds that carry one; WouldCorrupt below is built
  // without an index and prints its bare name.
  EXPECT_EQ(StickyError(StickyErrorKind::PointNotOnFace, 2).debug(), "PointNotOnFace { index: 2 }");
  EXPECT_EQ(StickyError(StickyErrorKind::LoopNotStrictlyInside, 3).debug(), "LoopNotStrictlyInside { index: 3 }");
  EXPECT_EQ(StickyError(StickyErrorKind::WouldCorrupt).debug(), "WouldCorrupt");
  EXPECT_EQ(error_message(StickyError(StickyErrorKind::SharedChainCoversBoundary)),
            "faces share an entire outer boundary; dissolve the sub-face instead");
}

TEST(FaceSplit, Refusals) {
  struct Case {
    const char* what;
    FaceId face;
    std::vector<Point3> path;
    // UnknownFace has two uses in this table. With a dead face it is the expected refusal; with
    // kTop, which is alive in each new box, it marks the row whose split must succeed.
    StickyError expected;
  };
  const Case cases[] = {
      {"dead face", FaceId{9, 1}, {{0.5, 0, 1}, {0.5, 1, 1}}, StickyErrorKind::UnknownFace},
      {"one point", kTop, {{0.5, 0, 1}}, StickyErrorKind::PathTooShort},
      {"start inside", kTop, {{0.5, 0.5, 1}, {0.5, 1, 1}}, {StickyErrorKind::EndpointNotOnBoundary, 0}},
      {"end inside", kTop, {{0.5, 0, 1}, {0.5, 0.5, 1}}, {StickyErrorKind::EndpointNotOnBoundary, 1}},
      {"end within 1e-9 of a corner snaps to it", kTop, {{0.5, 0, 1}, {5e-10, 1, 1}}, StickyErrorKind::UnknownFace},
      {"inner point off the plane",
       kTop,
       {{0.5, 0, 1}, {0.5, 0.5, 1.1}, {0.5, 1, 1}},
       {StickyErrorKind::PointNotOnFace, 1}},
      {"inner point outside",
       kTop,
       {{0.5, 0, 1}, {0.5, 0.5, 1}, {1.5, 0.5, 1}, {0.5, 1, 1}},
       {StickyErrorKind::PointNotOnFace, 2}},
      {"along an edge", kTop, {{0, 0, 1}, {1, 0, 1}}, StickyErrorKind::PathNotSimple},
      {"both ends on one edge, no inner point", kTop, {{0.2, 0, 1}, {0.8, 0, 1}}, StickyErrorKind::PathNotSimple},
      {"crosses itself",
       kTop,
       {{0.2, 0, 1}, {0.5, 0.5, 1}, {0.8, 0.5, 1}, {0.8, 0.2, 1}, {0.2, 1, 1}},
       StickyErrorKind::PathNotSimple},
      // The first and the last segment cross; cutting along it would leave bow-tie faces.
      {"first and last segments cross",
       kTop,
       {{0.2, 0, 1}, {0.8, 0.8, 1}, {0.8, 0.2, 1}, {0.2, 1, 1}},
       StickyErrorKind::PathNotSimple},
      {"starts and ends at one corner",
       kTop,
       {{0, 0, 1}, {0.5, 0.2, 1}, {0.2, 0.5, 1}, {0, 0, 1}},
       StickyErrorKind::PathNotSimple},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own box, since the row that succeeds changes the object.
    Object o = make_box();
    auto r = split(o, c.face, c.path);
    // The successful row starts inside the edge y = 0 and ends 5e-10 from the corner (0, 1, 1).
    // The end uses that corner's vertex, so only the start splits a boundary edge and one split is
    // reported.
    if (c.expected == StickyErrorKind::UnknownFace && c.face == kTop) {
      ASSERT_TRUE(r.has_value()) << r.error().debug();
      EXPECT_EQ(r->boundary_splits.size(), 1u);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected) << r.error().debug();
  }
  // On a long edge a parameter of 1e-9 or less can still be farther than 1e-9 from the corner:
  // such an end is neither at the vertex nor inside the edge.
  Object big = make_box({0, 0, 0}, {3, 3, 1});
  // The end lies 2e-9 from the corner (0, 3, 1) on an edge of length 3. As a fraction of the edge
  // that is about 6.7e-10, which is under 1e-9, while the distance itself is over it.
  auto r = split(big, kTop, {{1.5, 0, 1}, {2e-9, 3, 1}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (StickyError{StickyErrorKind::EndpointNotOnBoundary, 1}));
}

TEST(FaceSplit, SplitThenMergeRestoresAFourSidedTop) {
  Object o = make_box();
  // These counts are compared again after the merge. Keys are not expected to match, because the
  // merge keeps face b and drops kTop.
  const auto before = counts(o);
  auto s = split(o, kTop, {{0.5, 0, 1}, {0.5, 1, 1}});
  ASSERT_TRUE(s.has_value()) << s.error().debug();
  EXPECT_EQ(s->a, kTop);
  EXPECT_EQ(s->cut_edges.size(), 1u);
  // Both ends fall inside edges, at y = 0 and y = 1, so each splits one. The ring grows from four
  // corners to six, and each half takes two old corners and both cut ends, which gives the four
  // sides checked below.
  EXPECT_EQ(s->boundary_splits.size(), 2u);
  EXPECT_EQ(o.faces.size(), 7u);
  EXPECT_EQ(o.loop_half_edges(o.faces.at(kTop).outer_loop).size(), 4u);
  EXPECT_EQ(o.loop_half_edges(o.faces.at(s->b).outer_loop).size(), 4u);
  // The split boundary edges no longer resolve; their parts do.
  for (const EdgeSplit& t : s->boundary_splits) {
    // An EdgeSplit lists the old edge first and then its two parts.
    EXPECT_FALSE(o.edges.contains(t[0]));
    EXPECT_TRUE(o.edges.contains(t[1]));
    EXPECT_TRUE(o.edges.contains(t[2]));
  }

  // The cut edge's first half-edge runs from A to B on face b's side: b survives.
  auto m = merge(o, s->cut_edges[0]);
  ASSERT_TRUE(m.has_value()) << m.error().debug();
  EXPECT_EQ(m->survivor, s->b);
  EXPECT_EQ(m->removed_edges.size(), 3u);  // the cut and one absorbed part at each end
  EXPECT_EQ(m->removed_edges[0], s->cut_edges[0]);
  ASSERT_TRUE(m->restore_a.has_value());
  ASSERT_TRUE(m->restore_b.has_value());
  EXPECT_EQ(o.faces.size(), 6u);
  // The cut added two vertices, three edges and one face. Equal counts show that the merge also
  // dissolved the two end vertices, not only the cut edge.
  EXPECT_EQ(counts(o), before);
  EXPECT_FALSE(o.faces.contains(kTop));
  EXPECT_EQ(o.loop_half_edges(o.faces.at(s->b).outer_loop).size(), 4u);
  EXPECT_NEAR(o.faces.at(s->b).plane.normal.z, 1.0, 1e-12);
}

TEST(FaceSplit, EndsOnVerticesAndOnOneEdge) {
  {
    Object o = make_box();
    // Both ends are existing corners, so no boundary edge is split and the square falls into two
    // triangles.
    auto s = split(o, kTop, {{0, 0, 1}, {1, 1, 1}});  // a diagonal between corners
    ASSERT_TRUE(s.has_value()) << s.error().debug();
    EXPECT_TRUE(s->boundary_splits.empty());
    EXPECT_EQ(o.loop_half_edges(o.faces.at(s->b).outer_loop).size(), 3u);
  }
  {
    Object o = make_box();
    // The start is 4e-10 above the plane of the top and must still be accepted as lying on the
    // edge.
    auto s = split(o, kTop, {{0.2, 0, 1 + 4e-10}, {0.5, 0.5, 1}, {0.8, 0, 1}});  // both ends on y = 0
    ASSERT_TRUE(s.has_value()) << s.error().debug();
    ASSERT_EQ(s->boundary_splits.size(), 2u);
    // The end lies on the second part the start's split made.
    EXPECT_EQ(s->boundary_splits[1][0], s->boundary_splits[0][2]);
    // One inner point gives two cut edges. With the boundary piece from x = 0.2 to x = 0.8 they
    // form the three sides of face a.
    EXPECT_EQ(s->cut_edges.size(), 2u);
    // Face a runs along the boundary from the start to the end, then back along the cut.
    EXPECT_EQ(o.loop_half_edges(o.faces.at(s->a).outer_loop).size(), 3u);
  }
  {
    // An open surface stays open.
    Object o = kernel::testing::make_open_box();
    // The split helper checks validity against the state before the cut, so this surface is
    // expected to be valid as an open one.
    auto s = split(o, FaceId{1, 1}, {{0.5, 0, 0}, {0.5, 1, 0}});
    ASSERT_TRUE(s.has_value()) << s.error().debug();
    EXPECT_EQ(o.watertight, WatertightState::Open);
  }
}

TEST(FaceSplit, HolesStayWithTheirSide) {
  struct Case {
    double x;       // the cut runs along x = const across the 3 x 3 top
    bool crossing;  // through the hole
  };
  // The hole spans x = 1 to 2. The cut at 0.5 leaves it on the right, the cut at 2.5 on the left,
  // so it has to follow either half; the cut at 1.5 runs through it and must be refused.
  for (const Case& c : {Case{0.5, false}, Case{2.5, false}, Case{1.5, true}}) {
    SCOPED_TRACE(c.x);
    Object o = box_with_flush_block();
    const FaceId top{2, 1};
    ASSERT_EQ(o.faces.at(top).holes().size(), 1u);
    const LoopId hole = o.key(o.faces.at(top).holes()[0]);
    auto s = split(o, top, {{c.x, 0, 1}, {c.x, 3, 1}});
    if (c.crossing) {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error(), StickyErrorKind::PathNotSimple);
      continue;
    }
    ASSERT_TRUE(s.has_value()) << s.error().debug();
    // The loop keeps its key through the split, so its own face link tells which half now holds
    // it. The check on that face's hole list then proves that the links agree in both directions.
    const FaceId holder = o.key(o.loops.at(hole).face);
    const Face& f = o.faces.at(holder);
    ASSERT_TRUE(std::ranges::equal(f.holes(), std::vector<LoopLink>{LoopLink(hole)}));
    // The centre of the hole must lie inside the holder's outer ring. Links alone could agree and
    // still put the hole on the wrong half.
    EXPECT_TRUE(geom2d::point_inside_polygon({1.5, 1.5, 1}, o.loop_positions(f.outer_loop), f.plane.normal));
    const FaceId other = holder == s->a ? s->b : s->a;
    // The hole must have moved, not been copied to both halves.
    EXPECT_TRUE(o.faces.at(other).holes().empty());
  }
}

TEST(FaceSplit, RestoreRecordsGoToTheFacesHoldingTheirSamples) {
  Object o = make_box();
  // The last field is the sample point. This record samples x = 0.75 and the next one x = 0.25, so
  // they belong to the right and left halves, whichever of those is face a.
  const FaceRestore for_b{std::nullopt, std::nullopt, MaterialId{5, 1}, {0.75, 0.5, 1}};
  const FaceRestore for_a{UvFrame{{1, 0, 0}, {0, 1, 0}, 0.5, 0}, std::nullopt, MaterialId{6, 1}, {0.25, 0.5, 1}};
  auto s = split(o, kTop, {{0.5, 0, 1}, {0.5, 1, 1}}, RestorePair{for_b, for_a});
  ASSERT_TRUE(s.has_value()) << s.error().debug();
  const Face& a = o.faces.at(s->a);
  const Face& b = o.faces.at(s->b);
  const bool a_left = o.loop_positions(a.outer_loop)[0].x < 0.5 || o.loop_positions(a.outer_loop)[1].x < 0.5;
  const Face& left = a_left ? a : b;
  const Face& right = a_left ? b : a;
  EXPECT_EQ(left.material, (MaterialId{6, 1}));
  EXPECT_EQ(left.uv_frame(), for_a.uv_frame);
  EXPECT_EQ(right.material, (MaterialId{5, 1}));
  // The record for the right half has no frame, so that face must end up without one.
  EXPECT_FALSE(right.uv_frame().has_value());
}

TEST(FaceMerge, Refusals) {
  Object box = make_box();
  Object open = kernel::testing::make_open_box();
  Object flush = box_with_flush_block();
  // An edge of the open box's rim, an edge between top and side, an edge of the hole loop.
  auto rim = [&] {
    // An edge without a twin has a face on one side only, so there is nothing to merge it with.
    for (const auto& [k, e] : open.edges) {
      if (!e.twin) return k;
    }
    return EdgeId{};
  }();
  // Goes from the face to its outer loop, to that loop's first half-edge and then to its edge. Any
  // edge of this ring would do, as each one borders a side of the box.
  const EdgeId top_side = box.key(box.half_edges.at(box.loops.at(box.faces.at(kTop).outer_loop).first).edge);
  const EdgeId hole_edge =
      flush.key(flush.half_edges.at(flush.loops.at(flush.faces.at(FaceId{11, 1}).outer_loop).first).edge);
  struct Case {
    const char* what;
    Object* object;
    EdgeId edge;
    StickyErrorKind expected;
  };
  const Case cases[] = {
      {"dead edge", &box, EdgeId{99, 1}, StickyErrorKind::UnknownEdge},
      {"open rim", &open, rim, StickyErrorKind::BoundaryEdge},
      {"top and side", &box, top_side, StickyErrorKind::FacesNotCoplanar},
      {"coplanar across a hole loop", &flush, hole_edge, StickyErrorKind::BoundaryEdge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = merge(*c.object, c.edge);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected) << r.error().debug();
  }
  // Two triangles back to back share their whole rings.
  auto pillow =
      Object::from_polygons_impl(std::vector<Point3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                 std::vector<IndexRing>{{0, 1, 2}, {0, 2, 1}}, {}, {}, {}, {}, tol::POINT_MERGE);
  ASSERT_TRUE(pillow.has_value());
  // Any of the three edges serves, since all of them lie between the same two faces. Merging would
  // use up the whole outer ring and leave the survivor without a boundary.
  auto r = merge(*pillow, pillow->edges.keys().begin().operator*());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), StickyErrorKind::SharedChainCoversBoundary);
}

TEST(FaceMerge, SurvivorKeepsItsMaterialAndReportsBoth) {
  Object o = make_box();
  auto s = split(o, kTop, {{0.5, 0, 1}, {0.5, 1, 1}});
  ASSERT_TRUE(s.has_value());
  // The halves get different materials so that the result shows whose attributes survive. A direct
  // merge accepts this difference; the coplanar sweep does not.
  o.faces.at_mut(s->a).material = MaterialId{3, 1};
  o.faces.at_mut(s->b).material = MaterialId{4, 1};
  // The cut edge's first half-edge is on face b's side (forward, A to B).
  auto m = merge(o, s->cut_edges[0]);
  ASSERT_TRUE(m.has_value()) << m.error().debug();
  EXPECT_EQ(m->survivor, s->b);
  EXPECT_EQ(o.faces.at(s->b).material, (MaterialId{4, 1}));
  ASSERT_TRUE(m->restore_b.has_value());
  // The letters in the merge report do not follow those of the split report: here restore_b
  // describes the absorbed face, which the split called a.
  EXPECT_EQ(m->restore_b->material, (MaterialId{3, 1}));
}

TEST(FaceMerge, CoplanarSweepRespectsSeams) {
  auto split_top_in_three = [] {
    Object o = make_box();
    EXPECT_TRUE(split(o, kTop, {{0.3, 0, 1}, {0.3, 1, 1}}).has_value());
    // kTop still names the part right of the first cut, so it can be cut again at x = 0.6.
    // Afterwards it is the strip from 0.6 to 1.
    EXPECT_TRUE(split(o, kTop, {{0.6, 0, 1}, {0.6, 1, 1}}).has_value());
    return o;
  };
  {
    Object o = split_top_in_three();
    EXPECT_EQ(o.faces.size(), 8u);
    EXPECT_EQ(coplanar_edge_segments(o).size(), 2u);
    merge_coplanar_faces(o, {});
    expect_valid_solid(o);
    EXPECT_EQ(o.faces.size(), 6u);
    // The four cut ends on the rim are gone too, leaving the eight corners of the box.
    EXPECT_EQ(o.vertices.size(), 8u);
    EXPECT_TRUE(coplanar_edge_segments(o).empty());
  }
  {
    Object o = split_top_in_three();
    // The seam reaches past the top at both ends and covers the whole cut at x = 0.3. Only the cut
    // at x = 0.6 may go, so eight faces become seven.
    const std::vector<Seam> seams = {{{0.3, -1, 1}, {0.3, 2, 1}}};
    merge_coplanar_faces(o, seams);
    expect_valid_solid(o);
    EXPECT_EQ(o.faces.size(), 7u);
  }
  {
    // Different materials are not merged by the sweep.
    Object o = split_top_in_three();
    // kTop is the strip from x = 0.6 to 1, so its cut must stay. The other two strips still match
    // and merge, which removes exactly one face.
    o.faces.at_mut(kTop).material = MaterialId{1, 1};
    const std::size_t before = o.faces.size();
    merge_coplanar_faces(o, {});
    expect_valid_solid(o);
    EXPECT_EQ(o.faces.size(), before - 1);
  }
}

}  // namespace
}  // namespace zuv::kernel::ops
