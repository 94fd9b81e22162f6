// Imprinted sub-faces: imprinting and its refusals, dissolving, lifting into bosses and recesses
// with their guards, and lowering back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/geom/geom2d.hpp"
#include "kernel/ops/extrude.hpp"
#include "kernel/ops/sub_face.hpp"
#include "kernel/solid_helpers.hpp"

namespace zuv::kernel::ops {
namespace {

using kernel::testing::counts;
using kernel::testing::expect_valid_solid;
using kernel::testing::make_box;

using testing::kTop;

using kernel::testing::ngon;
using kernel::testing::slab;
using kernel::testing::square;

// Imprints a loop on the top face, changing o in place, and returns the key of the new inner face.
// A failure is recorded without stopping the test, and the caller then gets a default FaceId.
FaceId imprint(Object& o, std::vector<Point3> pts, std::optional<CurveGeom> claim = std::nullopt) {
  auto r = split_face_inner(o, SplitFaceInner{kTop, std::move(pts), claim, std::nullopt});
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug());
  if (r) expect_valid_solid(o, o.watertight);
  return r ? r->face : FaceId{};
}

TEST(SubFace, ImprintRefusals) {
  struct Case {
    const char* what;
    FaceId face;
    std::vector<Point3> points;
    std::optional<CurveGeom> claim;
    StickyError expected;
  };
  // The slab's top spans 0 to 3 in x and y at z = 1. Where an expected error carries a number, it
  // is the index of the offending point: (2, 2, 1.5) is point 2, and both (4, 1, 1) and (3, 1, 1)
  // are point 1. The bow-tie's first and third edges cross at (1.5, 1.5). The last claim is 1e-6
  // larger than the 0.5 radius on which the points lie.
  const Case cases[] = {
      {"dead face", FaceId{40, 1}, square(1, 1, 2, 2), std::nullopt, StickyErrorKind::UnknownFace},
      {"two points", kTop, {{1, 1, 1}, {2, 2, 1}}, std::nullopt, StickyErrorKind::PathTooShort},
      {"repeated point",
       kTop,
       {{1, 1, 1}, {2, 1, 1}, {2, 1, 1}, {1, 2, 1}},
       std::nullopt,
       StickyErrorKind::LoopSelfIntersects},
      {"point off the plane",
       kTop,
       {{1, 1, 1}, {2, 1, 1}, {2, 2, 1.5}},
       std::nullopt,
       {StickyErrorKind::PointNotOnFace, 2}},
      {"point outside",
       kTop,
       {{1, 1, 1}, {4, 1, 1}, {2, 2, 1}},
       std::nullopt,
       {StickyErrorKind::LoopNotStrictlyInside, 1}},
      {"point on the boundary",
       kTop,
       {{1, 1, 1}, {3, 1, 1}, {2, 2, 1}},
       std::nullopt,
       {StickyErrorKind::LoopNotStrictlyInside, 1}},
      {"bow-tie",
       kTop,
       {{1, 1, 1}, {2, 2, 1}, {2, 1, 1}, {1, 2, 1}},
       std::nullopt,
       StickyErrorKind::LoopSelfIntersects},
      {"claim of no radius", kTop, ngon(8, 0.5, 1.5, 1.5), CurveGeom{{1.5, 1.5, 1}, 0.0},
       StickyErrorKind::CurveClaimOffLoop},
      {"claim off the points", kTop, ngon(8, 0.5, 1.5, 1.5), CurveGeom{{1.5, 1.5, 1}, 0.5 + 1e-6},
       StickyErrorKind::CurveClaimOffLoop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh slab, and the comparison with the copy checks that a refused
    // imprint changes nothing.
    Object o = slab();
    const Object before = o;
    auto r = split_face_inner(o, SplitFaceInner{c.face, c.points, c.claim, std::nullopt});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected) << r.error().debug();
    EXPECT_EQ(o, before);
  }
  // A loop around an existing hole, or touching it.
  Object o = slab();
  imprint(o, square(1.2, 1.2, 1.8, 1.8));
  // The existing hole runs from 1.2 to 1.8. The first loop encloses it, and the second shares its
  // corner at (1.2, 1.2); both lie well inside the slab's outer boundary, so only the hole can
  // cause the refusal.
  for (const auto& pts : {square(1, 1, 2, 2), square(1.2, 1.2, 2, 2)}) {
    const Object before = o;
    auto r = split_face_inner(o, SplitFaceInner{kTop, pts, std::nullopt, std::nullopt});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (StickyError{StickyErrorKind::LoopNotStrictlyInside, 0}));
    EXPECT_EQ(o, before);
  }
}

// Testing the corners alone would accept this loop. The edge from (1.8, 0.9) to (0.5, 1.5) enters
// the notch, where x and y are both above 1, at about x = 1.58 and leaves it at x = 1.
TEST(SubFace, LoopEdgeLeavingAConcaveFaceIsRefused) {
  // The top of an L-shaped prism; all three corners lie inside it, one edge crosses the notch.
  auto prof =
      Profile::make(Plane{{0, 0, 1}, 0}, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}, {});
  ASSERT_TRUE(prof.has_value());
  // A height of 1.0 puts the top at z = 1, the plane on which the loop's points lie.
  auto o = from_extrusion(*prof, 1.0);
  ASSERT_TRUE(o.has_value());
  const Object before = *o;
  auto r = split_face_inner(
      *o, SplitFaceInner{kTop, {{1.5, 0.5, 1}, {1.8, 0.9, 1}, {0.5, 1.5, 1}}, std::nullopt, std::nullopt});
  ASSERT_FALSE(r.has_value());
  // The reported index is 0, not the start of the crossing edge, which is point 1.
  EXPECT_EQ(r.error(), (StickyError{StickyErrorKind::LoopNotStrictlyInside, 0}));
  EXPECT_EQ(*o, before);
}

TEST(SubFace, ImprintThenDissolve) {
  Object o = slab();
  const Object before = o;
  auto pts = square(1, 1, 2, 2);
  std::reverse(pts.begin(), pts.end());  // clockwise about +z: imprinted counter-clockwise
  auto r = split_face_inner(o, SplitFaceInner{kTop, pts, std::nullopt, std::nullopt});
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  expect_valid_solid(o);
  EXPECT_EQ(r->parent, kTop);
  EXPECT_EQ(r->edges.size(), 4u);
  // The slab's six faces plus the imprinted one; the parent keeps its key and gains a hole.
  EXPECT_EQ(o.faces.size(), 7u);
  // A positive area about +z shows that the clockwise input was turned round to match the top's
  // normal.
  EXPECT_GT(geom2d::signed_area_on_plane(o.loop_positions(o.faces.at(r->face).outer_loop), {0, 0, 1}), 0.0);
  const auto sf = flat_sub_face(o, r->face);
  ASSERT_TRUE(sf.has_value());
  EXPECT_EQ(sf->parent, kTop);
  EXPECT_FALSE(flat_sub_face(o, kTop).has_value());

  struct Refusal {
    FaceId face;
    StickyErrorKind expected;
  };
  // The three refusals are a key with no face, the parent itself, and a live face that does not
  // fill a hole in another face. Each must leave the imprint untouched, so the real merge below
  // still has something to dissolve.
  for (const Refusal& c : {Refusal{FaceId{40, 1}, StickyErrorKind::UnknownFace},
                           Refusal{kTop, StickyErrorKind::NotAnInnerFace},  // has a hole
                           Refusal{FaceId{3, 1}, StickyErrorKind::NotAnInnerFace}}) {
    const Object kept = o;
    auto m = merge_inner_face(o, c.face);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error(), c.expected);
    EXPECT_EQ(o, kept);
  }
  auto m = merge_inner_face(o, r->face);
  ASSERT_TRUE(m.has_value()) << m.error().debug();
  expect_valid_solid(o);
  EXPECT_EQ(m->parent, kTop);
  EXPECT_EQ(m->ring.size(), 4u);
  // Only the element counts are compared with the start, not the keys; the empty hole list then
  // shows that the parent is whole again.
  EXPECT_EQ(counts(o), counts(before));
  EXPECT_TRUE(o.faces.at(kTop).holes().empty());
}

// A distance of 0.5 raises a boss and -0.5 sinks a recess; both must come back to the flat
// imprint.
TEST(SubFace, LiftThenLowerRestoresTheImprint) {
  for (double d : {0.5, -0.5}) {
    SCOPED_TRACE(d);
    Object o = slab();
    const FaceId s = imprint(o, square(1, 1, 2, 2));
    const Object imprinted = o;
    // These are the keys of the imprint's edges in loop order, taken while the face is still flat,
    // for the comparison after lowering.
    std::vector<EdgeId> bottom;
    for (HalfEdgeId h : o.loop_half_edges(o.faces.at(s).outer_loop)) bottom.push_back(o.key(o.half_edges.at(h).edge));

    auto up = extrude_sub_face(o, s, d, false);
    ASSERT_TRUE(up.has_value()) << error_message(up.error());
    expect_valid_solid(o);
    EXPECT_EQ(up->walls.size(), 4u);
    // The moved face keeps its key through the lift, which is why s can be passed to
    // collapse_sub_face afterwards.
    EXPECT_EQ(up->face, s);
    // The top starts at z = 1, so the plane offset becomes 1.5 for the boss and 0.5 for the
    // recess.
    EXPECT_NEAR(o.faces.at(s).plane.d, 1 + d, 1e-12);
    EXPECT_FALSE(flat_sub_face(o, s).has_value());

    auto down = collapse_sub_face(o, s);
    ASSERT_TRUE(down.has_value()) << error_message(down.error());
    expect_valid_solid(o);
    EXPECT_EQ(down->face, s);
    // The height is signed, so lowering a recess reports -0.5.
    EXPECT_NEAR(down->height, d, 1e-12);
    EXPECT_EQ(counts(o), counts(imprinted));
    ASSERT_TRUE(flat_sub_face(o, s).has_value());
    std::vector<EdgeId> after;
    for (HalfEdgeId h : o.loop_half_edges(o.faces.at(s).outer_loop)) after.push_back(o.key(o.half_edges.at(h).edge));
    // Matching counts would also allow four new edges; equal keys in equal order show that the
    // original ones are back.
    EXPECT_EQ(after, bottom);
  }
}

TEST(SubFace, LiftRefusals) {
  struct Case {
    const char* what;
    double distance;
    PushPullError expected;
  };
  // The slab is 1 thick, so -1.5 would come out below it and -1.0 would land exactly on the bottom
  // face. Both are refused as non-manifold; this operation does not turn a deep recess into a
  // hole.
  const Case cases[] = {
      {"too small", 1e-10, PushPullError::DistanceTooSmall},
      {"not finite", std::nan(""), PushPullError::DistanceTooSmall},
      {"recess through the bottom", -1.5, PushPullError::NonManifoldResult},
      {"recess onto the bottom", -1.0, PushPullError::NonManifoldResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Object o = slab();
    const FaceId s = imprint(o, square(1, 1, 2, 2));
    const Object before = o;
    auto r = extrude_sub_face(o, s, c.distance, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_EQ(o, before);
  }
  // Nothing has been imprinted on this slab, so its top is an ordinary face and can be neither
  // lifted nor lowered.
  Object o = slab();
  EXPECT_EQ(extrude_sub_face(o, kTop, 0.5, false).error(), PushPullError::NotASubFace);
  EXPECT_EQ(collapse_sub_face(o, kTop).error(), PushPullError::NotASubFace);
  Object open = kernel::testing::make_open_box();
  // No face was imprinted here either, yet the error is ObjectNotSolid, so solidity is checked
  // before the face.
  EXPECT_EQ(extrude_sub_face(open, FaceId{1, 1}, 0.5, false).error(), PushPullError::ObjectNotSolid);
}

TEST(SubFace, CircleOutlinesGrowCylinderWalls) {
  struct Case {
    std::size_t sides;
    bool claimed;
  };
  // Both outlines carry a matching circle claim and both imprint, but only the one with 24 sides
  // passes it on to its walls; with 23 sides the walls stay plain.
  for (const Case& c : {Case{24, true}, Case{23, false}}) {
    SCOPED_TRACE(c.sides);
    Object o = slab();
    const FaceId s = imprint(o, ngon(c.sides, 0.5, 1.5, 1.5), CurveGeom{{1.5, 1.5, 1}, 0.5});
    auto r = extrude_sub_face(o, s, 0.25, false);
    ASSERT_TRUE(r.has_value()) << error_message(r.error());
    expect_valid_solid(o);
    for (FaceId w : r->walls) {
      const auto& claim = o.faces.at(w).surface();
      // This is checked in both directions: the claim must be present on each wall for 24 sides
      // and absent for 23.
      ASSERT_EQ(claim.has_value(), c.claimed);
      if (claim) {
        EXPECT_EQ(claim->radius, 0.5);
      }
    }
    // Lowering has to work whether or not the walls carry a cylinder surface.
    auto back = collapse_sub_face(o, s);
    ASSERT_TRUE(back.has_value()) << error_message(back.error());
    expect_valid_solid(o);
  }
}

// The slab with a loose box above its top as a second shell.
Object slab_under_box(const Point3& lo, const Point3& hi) {
  std::vector<Point3> pts = kernel::testing::box_points({0, 0, 0}, {3, 3, 1});
  for (const Point3& p : kernel::testing::box_points(lo, hi)) pts.push_back(p);
  std::vector<IndexRing> faces = kernel::testing::box_faces();
  for (IndexRing r : kernel::testing::box_faces()) {
    // The slab's points take indices 0 to 7, so the second box's rings move up by 8.
    for (auto& i : r) i += 8;
    faces.push_back(r);
  }
  auto o = Object::from_polygons_impl(pts, faces, {}, {}, {}, {}, tol::POINT_MERGE);
  EXPECT_TRUE(o.has_value());
  // Faces come in the order they were added, so the first six belong to the slab and the other six
  // to the loose box. The split at 6 below depends on that order.
  const std::vector<FaceId> all = o->faces.key_list();
  // The existing shells are dropped first, so that each face ends up in just one of the two new
  // ones.
  for (ShellId s : o->shells.key_list()) o->shells.remove(s);
  o->shells.insert(Shell{{all.begin(), all.begin() + 6}});
  o->shells.insert(Shell{{all.begin() + 6, all.end()}});
  return std::move(*o);
}

TEST(SubFace, UShapedLiftIntoAnObstacleIsRefused) {
  // A U whose vertex mean lies in its notch, lifted under a box that hangs over one arm only.
  const std::vector<Point3> u = {{0.5, 0.5, 1}, {2.5, 0.5, 1}, {2.5, 2.5, 1}, {2, 2.5, 1},
                                 {2, 1, 1},     {1, 1, 1},     {1, 2.5, 1},   {0.5, 2.5, 1}};
  struct Case {
    double distance;
    bool ok;
  };
  // The box hangs from z = 1.3 to 1.6. A lift of 0.2 stops at 1.2, below it, and 0.5 ends inside
  // it at 1.5. A lift of 1.0 reaches 2.0 and swallows the box whole: the raised face and walls
  // touch none of it, so checking only for crossing surfaces would not be enough.
  for (const Case& c : {Case{0.2, true}, Case{0.5, false}, Case{1.0, false}}) {
    SCOPED_TRACE(c.distance);
    Object o = slab_under_box({0.6, 2.0, 1.3}, {0.9, 2.3, 1.6});
    expect_valid_solid(o);
    const FaceId s = imprint(o, u);
    const Object before = o;
    auto r = extrude_sub_face(o, s, c.distance, false);
    EXPECT_EQ(r.has_value(), c.ok);
    if (r) {
      expect_valid_solid(o);
    } else {
      EXPECT_EQ(r.error(), PushPullError::NonManifoldResult);
      // A refused lift must leave the imprint and both shells as they were.
      EXPECT_EQ(o, before);
    }
  }
}

}  // namespace
}  // namespace zuv::kernel::ops
