/*
 * Checks how indexed polygon rings become half-edge solids: the record counts, key order, edge
 * pairing and watertight state of accepted input, and the exact error for refused input.
 * Object::from_polygons_impl is the reference, as it checks its input and returns either an object
 * or a TopologyError. The releasing builder and from_faces_with_holes are then held to its results
 * on the same box data. Where a solid is accepted, its counts or flags are mostly paired with a
 * validate() pass, so a wrong link cannot hide behind a right total.
 */
#include "kernel/topo/build.hpp"

#include <gtest/gtest.h>

#include "kernel/solid_helpers.hpp"

namespace zuv::kernel {
namespace {

using testing::box_faces;
using testing::box_points;
using testing::counts;
using testing::Counts;
using E = TopologyError;

// Shortens calls that need neither materials nor frames. `holes` runs parallel to `faces`, one
// list of rings per face, and may be left empty altogether.
std::expected<Object, TopologyError> polys(const std::vector<Point3>& pts, const std::vector<IndexRing>& faces,
                                           const std::vector<std::vector<IndexRing>>& holes = {}, double tol = 1e-9) {
  return Object::from_polygons_impl(pts, faces, {}, {}, {}, holes, tol);
}

TEST(Build, CubeCountsAndValidity) {
  const Object cube = testing::make_box();
  // Six quads give 6 × 4 = 24 half-edges, and pairing them two by two gives 12 edges.
  EXPECT_EQ(counts(cube), (Counts{8, 24, 12, 6, 6, 1}));
  for (const auto& [k, e] : cube.edges) EXPECT_TRUE(e.twin.has_value());
  testing::expect_valid_solid(cube, WatertightState::Watertight);
  EXPECT_EQ(cube.tolerance, 1e-9);
}

TEST(Build, DroppingAFaceGivesAnOpenSurface) {
  const Object open = testing::make_open_box();
  // Five quads give 20 half-edges. The four edges round the missing face keep one half-edge each
  // and the other eight keep two, 8 × 2 + 4 = 20, so the edge count stays 12.
  EXPECT_EQ(counts(open), (Counts{8, 20, 12, 5, 5, 1}));
  std::size_t boundary = 0;
  for (const auto& [k, e] : open.edges) boundary += e.twin ? 0 : 1;
  EXPECT_EQ(boundary, 4u);
  testing::expect_valid_solid(open, WatertightState::Open);
}

// Errors are compared with their payload, so the reported face, index or vertex pair matters as
// well as the kind. In "repeated index" face 0 is sound and the error must name face 1. In "same
// direction twice" both triangles run 0 to 1, where neighbours must run opposite ways. In "unused
// point" the two faces do run opposite ways along 0-1, which leaves point 5 as the only fault. A
// bad index in a hole is reported as NonPlanarFace, unlike one in an outer ring.
TEST(Build, MalformedInputErrors) {
  const std::vector<Point3> five = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}};
  const std::vector<Point3> sq = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  struct Case {
    const char* name;
    std::vector<Point3> pts;
    std::vector<IndexRing> faces;
    std::vector<std::vector<IndexRing>> holes;
    TopologyError error;
  };
  const Case cases[] = {
      {"no points", {}, {{0, 1, 2}}, {}, E::EmptyObject{}},
      {"no faces", sq, {}, {}, E::EmptyObject{}},
      {"two indices", sq, {{0, 1}}, {}, E::DegenerateFace{0}},
      {"repeated index", sq, {{0, 1, 2, 3}, {0, 1, 1, 2}}, {}, E::DegenerateFace{1}},
      {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}, {}, E::DegenerateFace{0}},
      {"index out of range", five, {{0, 1, 7}}, {}, E::InvalidVertexIndex{0, 7}},
      {"hole index out of range", five, {{0, 1, 2, 3}}, {{{7, 4, 2}}}, E::NonPlanarFace{0}},
      {"same direction twice", sq, {{0, 1, 2}, {0, 1, 3}}, {}, E::NonManifoldEdge{0, 1}},
      {"unused point",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {5, 5, 5}},
       {{0, 1, 2, 3}, {0, 4, 1}},
       {},
       E::UnreferencedVertex{5}},
  };
  for (const Case& c : cases) {
    auto r = polys(c.pts, c.faces, c.holes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name << ": " << r.error().debug();
  }
}

// Lifting one corner by h is not measured against the plane of the other three: h = 0.002 passes
// at 0.001. A plane tilted between the corners misses each by about h / 4, here 0.0005. For h =
// 0.01 that best miss is 0.0025, so no plane fits within 0.001.
TEST(Build, PlanarityTolerance) {
  auto warped = [](double h) { return std::vector<Point3>{{0, 0, 0}, {1, 0, 0}, {1, 1, h}, {0, 1, 0}}; };
  struct Case {
    double h, tol;
    bool ok;
  };
  const Case cases[] = {{0.01, 0.001, false}, {0.01, 0.01, true}, {0.002, 0.001, true}};
  for (const Case& c : cases) {
    auto r = polys(warped(c.h), {{0, 1, 2, 3}}, {}, c.tol);
    EXPECT_EQ(r.has_value(), c.ok) << c.h << " at " << c.tol;
    if (!r) {
      EXPECT_EQ(r.error(), TopologyError(E::NonPlanarFace{0}));
    }
  }
}

// Pairing goes by index, not position. Points 0 and 4 coincide, as do 1 and 3, so 0 to 1 and 3 to
// 4 lie on one segment in opposite directions. Merging by position would leave 4 vertices and 5
// edges instead of 6 and 6.
TEST(Build, CoincidentButDistinctPointsDoNotPair) {
  const std::vector<Point3> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, -1, 0}};
  auto r = polys(pts, {{0, 1, 2}, {3, 4, 5}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->vertices.size(), 6u);
  EXPECT_EQ(r->edges.size(), 6u);
  EXPECT_EQ(r->watertight, WatertightState::Open);
  testing::expect_valid_solid(*r, WatertightState::Open);
}

TEST(Build, KeysFollowInputOrder) {
  const Object cube = testing::make_box();
  // Point i gets slot i + 1; faces and loops in input order.
  std::uint32_t i = 1;
  for (const auto& [k, v] : cube.vertices) {
    EXPECT_EQ(k, (VertexId{i, 1}));
    EXPECT_EQ(v.pos, box_points({0, 0, 0}, {1, 1, 1})[i - 1]);
    ++i;
  }
  // The second face's loop is also number 2 because no face before it has a hole loop to take a
  // number.
  EXPECT_EQ(cube.key(cube.faces.at(FaceId{2, 1}).outer_loop), (LoopId{2, 1}));
  EXPECT_EQ(cube.faces.at(FaceId{2, 1}).plane.normal, (Vec3{0, 0, 1}));
  // Edges in ascending (lower, higher) vertex pairs; first runs from the lower key.
  std::pair<VertexId, VertexId> last{VertexId{0, 0}, VertexId{0, 0}};
  // The starting pair {0, 0} sorts below every real key, since slots begin at 1. Strict growth
  // also proves that no vertex pair has two edges.
  for (const auto& [k, e] : cube.edges) {
    const VertexId a = cube.key(cube.half_edges.at(e.first).origin);
    const VertexId b = cube.key(cube.half_edges.at(cube.half_edges.at(e.first).next).origin);
    EXPECT_LT(a, b);
    EXPECT_LT(last, std::pair(a, b));
    last = {a, b};
  }
  // Same input, same object.
  EXPECT_EQ(testing::make_box(), cube);
}

TEST(Build, HolesAndAttributes) {
  // A square with a square hole (clockwise), as one face of an open surface.
  const std::vector<Point3> pts = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0},
                                   {1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}};
  const std::vector<IndexRing> faces = {{0, 1, 2, 3}};
  const std::vector<std::vector<IndexRing>> holes = {{{4, 5, 6, 7}}};
  const std::vector<std::optional<MaterialId>> mats = {MaterialId{3, 1}};
  const std::vector<std::optional<UvFrame>> uvs = {UvFrame{{1, 0, 0}, {0, 1, 0}, 0.5, 0.25}};
  auto r = Object::from_polygons_impl(pts, faces, mats, uvs, {}, holes, 1e-9);
  ASSERT_TRUE(r);
  const Face& f = r->faces.at(FaceId{1, 1});
  EXPECT_EQ(f.material, (MaterialId{3, 1}));
  EXPECT_EQ(f.uv_frame(), uvs[0]);
  EXPECT_FALSE(f.surface());
  // The hole must be stored as its own loop, flagged as a hole, with its points in the order
  // given: neither reversed nor rotated to another start.
  ASSERT_EQ(f.holes().size(), 1u);
  EXPECT_TRUE(r->loops.at(f.holes()[0]).hole);
  EXPECT_EQ(r->loop_positions(f.holes()[0]), (std::vector<Point3>{pts[4], pts[5], pts[6], pts[7]}));
  testing::expect_valid_solid(*r, WatertightState::Open);
}

TEST(Build, ReleasingBuilderMatchesCheckedBuilderAndEmptiesTheRingsItBuilt) {
  // A box whose top has a hole, a material and a frame on some faces: the object is the checked
  // builder's (its planes and checks read from the vertices once the points are gone), and the
  // points and every ring are gone afterwards.
  std::vector<Point3> pts = box_points({0, 0, 0}, {4, 4, 4});
  for (const Point3& p : {Point3{1, 1, 4}, Point3{1, 3, 4}, Point3{3, 3, 4}, Point3{3, 1, 4}}) pts.push_back(p);
  const std::vector<IndexRing> faces = box_faces();
  std::vector<std::vector<IndexRing>> holes(faces.size());
  for (std::size_t f = 0; f < faces.size(); ++f) {
    std::vector<Point3> ring;
    for (std::size_t i : faces[f]) ring.push_back(pts[i]);
    // The top face is found by its normal, so the hole lands on it whatever the order of
    // box_faces(). Points 8 to 11 are used by this ring alone.
    if (Plane::from_polygon(ring)->normal == Vec3{0, 0, 1}) holes[f] = {{8, 9, 10, 11}};
  }
  const std::vector<std::optional<MaterialId>> mats = {std::nullopt, MaterialId{3, 1}};
  const std::vector<std::optional<UvFrame>> uvs = {UvFrame{{1, 0, 0}, {0, 1, 0}, 0.5, 0.25}};
  const auto want = Object::from_polygons_impl(pts, faces, mats, uvs, {}, holes, 1e-9);
  ASSERT_TRUE(want);
  // The builder consumes its arguments, so it gets copies; `pts`, `faces` and `holes` are needed
  // again below.
  std::vector<IndexRing> owned = faces;
  std::vector<std::vector<IndexRing>> owned_holes = holes;
  std::vector<Point3> owned_pts = pts;
  const auto got = build::from_polygons_releasing(owned_pts, owned, mats, uvs, owned_holes, 1e-9);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, *want);
  // Zero capacity shows that the memory was given back; clear() would empty a vector but keep its
  // buffer.
  EXPECT_TRUE(owned_pts.empty() && owned_pts.capacity() == 0);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    EXPECT_TRUE(owned[f].empty() && owned[f].capacity() == 0) << f;
    EXPECT_TRUE(owned_holes[f].empty() && owned_holes[f].capacity() == 0) << f;
  }
  // A refused face: the same error, and only the faces before it are emptied.
  std::vector<IndexRing> bad = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 2, 3}};
  std::vector<std::vector<IndexRing>> no_holes;
  owned_pts = pts;
  const auto refused = build::from_polygons_releasing(owned_pts, bad, {}, {}, no_holes, 1e-9);
  ASSERT_FALSE(refused);
  // The third ring repeats the step 0 to 2 of the first, so the fault appears only after two faces
  // have been built and emptied.
  EXPECT_EQ(refused.error(), TopologyError(E::NonManifoldEdge{0, 2}));
  EXPECT_EQ(bad, (std::vector<IndexRing>{{}, {}, {0, 2, 3}}));
  // A hole off its face's plane and an index past the points are refused as by the checked
  // builder, though the points are read from the vertices.
  const std::vector<std::vector<IndexRing>> off_plane = {{}, {}, {}, {}, {}, {{0, 1, 2}}};
  const std::vector<IndexRing> past_end = {{0, 2, 3, 1}, {0, 1, 12}};
  // An index past 32 bits: the rings cannot be packed and are built as given.
  const std::vector<IndexRing> far_past_end = {{0, 2, 3, 1}, {0, 1, std::size_t{1} << 33}};
  // With 12 points, index 12 is the first one out of range. The index 2^33 would become 0 if cut
  // to 32 bits, a real point, so only a builder that keeps the full value can return the matching
  // error. The expected error is taken from the checked builder on each pass, not written out.
  for (const auto& [rings, hs] :
       {std::pair{faces, off_plane}, std::pair{past_end, no_holes}, std::pair{far_past_end, no_holes}}) {
    const auto checked = Object::from_polygons_impl(pts, rings, {}, {}, {}, hs, 1e-9);
    ASSERT_FALSE(checked);
    std::vector<IndexRing> r = rings;
    std::vector<std::vector<IndexRing>> h = hs;
    // Refilled on each pass, because an earlier call may have emptied the points.
    owned_pts = pts;
    const auto released = build::from_polygons_releasing(owned_pts, r, {}, {}, h, 1e-9);
    ASSERT_FALSE(released);
    EXPECT_EQ(released.error(), checked.error());
    // The refused face is the last one; its ring is left as it was given.
    EXPECT_EQ(r.back(), rings.back());
  }
}

TEST(Build, FromFacesWithHolesMatchesCheckedBuilder) {
  const auto pts = box_points({0, 0, 0}, {1, 1, 1});
  const Object checked = testing::make_box();
  std::vector<FaceInput> inputs;
  for (const IndexRing& ring : box_faces()) {
    std::vector<Point3> ps;
    for (std::size_t i : ring) ps.push_back(pts[i]);
    // This builder takes each face's plane from the caller, so it is computed here from the ring's
    // points, in ring order, to make the normal follow the winding.
    inputs.push_back(FaceInput{ring, {}, *Plane::from_polygon(ps), std::nullopt, std::nullopt, std::nullopt});
  }
  const Object trusted = Object::from_faces_with_holes(pts, inputs);
  EXPECT_EQ(counts(trusted), counts(checked));
  EXPECT_EQ(trusted.half_edges, checked.half_edges);
  EXPECT_EQ(trusted.edges, checked.edges);
  EXPECT_EQ(trusted.watertight, WatertightState::Watertight);
  testing::expect_valid_solid(trusted);
}

// With no faces there is no unpaired edge, so the stored state is Watertight and one shell still
// exists. validate() does not accept that state for an empty solid and answers with Open. The
// checked builder refuses the same input earlier, with EmptyObject.
TEST(Build, FromFacesWithHolesWithoutFaces) {
  const Object o = Object::from_faces_with_holes({}, {});
  EXPECT_EQ(counts(o), (Counts{0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(o.watertight, WatertightState::Watertight);
  EXPECT_EQ(testing::validation_error(o), TopologyError(E::WatertightFlagMismatch{WatertightState::Open}));
}

}  // namespace
}  // namespace zuv::kernel
