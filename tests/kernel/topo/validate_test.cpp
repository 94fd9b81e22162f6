/*
 * Tests the solid validator by damaging a good solid and asking which error comes back, and checks
 * the names and texts of those errors. Most tests build a small solid, change a few of its fields
 * through at_mut, then pass it to validation_error or expect_valid_solid. Handles are written as
 * literal numbers, so the expectations rest on the order in which the builders number vertices,
 * half-edges, loops, edges and faces. The later tests place misfits on either side of the allowed
 * tolerance, which is the solid's own or, far from the origin, the rounding of large coordinates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "kernel/solid_helpers.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel {
namespace {

using E = TopologyError;
using testing::make_box;
using testing::validation_error;

constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Rows follow the order of the error kinds, because the loop also compares each row's position
// with the error's index. A new kind therefore needs its row at the matching place, not just at
// the end.
TEST(TopologyError, EveryTextAsWritten) {
  // A handle prints as its two numbers joined by "v", so {4, 1} reads 4v1 and EdgeId{2, 3} reads
  // 2v3. The handles here are only text to format; no solid holds them.
  const HalfEdgeId h{4, 1};
  struct Case {
    TopologyError e;
    const char* name;
    const char* message;
    const char* debug;
  };
  const Case cases[] = {
      {E::EmptyObject{}, "EmptyObject", "input describes no geometry", "EmptyObject"},
      {E::InvalidVertexIndex{2, 7}, "InvalidVertexIndex", "face 2 refers to out-of-range vertex index 7",
       "InvalidVertexIndex { face: 2, index: 7 }"},
      {E::DegenerateFace{2}, "DegenerateFace", "face 2 is degenerate", "DegenerateFace { face: 2 }"},
      {E::NonPlanarFace{3}, "NonPlanarFace", "face 3 is not planar", "NonPlanarFace { face: 3 }"},
      {E::NonManifoldEdge{0, 1}, "NonManifoldEdge",
       "directed edge 0 -> 1 is traversed by more than one face (non-manifold or inconsistent winding)",
       "NonManifoldEdge { from: 0, to: 1 }"},
      {E::UnreferencedVertex{5}, "UnreferencedVertex", "vertex 5 is not used by any face",
       "UnreferencedVertex { index: 5 }"},
      {E::DanglingHandle{"vertex outgoing"}, "DanglingHandle", "dangling handle: vertex outgoing",
       "DanglingHandle { context: \"vertex outgoing\" }"},
      {E::BrokenLink{h}, "BrokenLink", "half-edge HalfEdgeId(4v1) has inconsistent next/prev links",
       "BrokenLink { half_edge: HalfEdgeId(4v1) }"},
      {E::BrokenTwin{h}, "BrokenTwin", "half-edge HalfEdgeId(4v1) has inconsistent twin links",
       "BrokenTwin { half_edge: HalfEdgeId(4v1) }"},
      {E::LoopMembership{h}, "LoopMembership", "half-edge HalfEdgeId(4v1) is not in exactly one loop",
       "LoopMembership { half_edge: HalfEdgeId(4v1) }"},
      {E::EdgeHalfEdgeMismatch{EdgeId{2, 3}}, "EdgeHalfEdgeMismatch", "edge EdgeId(2v3) disagrees with its half-edges",
       "EdgeHalfEdgeMismatch { edge: EdgeId(2v3) }"},
      {E::LoopFaceMismatch{LoopId{1, 1}}, "LoopFaceMismatch", "loop LoopId(1v1) disagrees with its face",
       "LoopFaceMismatch { loop_id: LoopId(1v1) }"},
      {E::VertexNotFinite{VertexId{3, 1}}, "VertexNotFinite",
       "vertex VertexId(3v1) has a non-finite (NaN/infinite) coordinate", "VertexNotFinite { vertex: VertexId(3v1) }"},
      {E::FaceGeometryNotPlanar{FaceId{3, 1}}, "FaceGeometryNotPlanar",
       "face FaceId(3v1) has vertices off its stored plane", "FaceGeometryNotPlanar { face: FaceId(3v1) }"},
      {E::HoleOutsideFace{FaceId{1, 1}, LoopId{2, 1}}, "HoleOutsideFace",
       "face FaceId(1v1) owns hole loop LoopId(2v1) that lies outside its outer boundary",
       "HoleOutsideFace { face: FaceId(1v1), loop_id: LoopId(2v1) }"},
      {E::FaceSurfaceMismatch{FaceId{1, 1}}, "FaceSurfaceMismatch",
       "face FaceId(1v1) analytic surface disagrees with its geometry", "FaceSurfaceMismatch { face: FaceId(1v1) }"},
      {E::EdgeCurveMismatch{EdgeId{5, 1}}, "EdgeCurveMismatch",
       "edge EdgeId(5v1) analytic circle disagrees with its geometry", "EdgeCurveMismatch { edge: EdgeId(5v1) }"},
      {E::VertexOutgoingMismatch{VertexId{1, 1}}, "VertexOutgoingMismatch",
       "vertex VertexId(1v1) outgoing half-edge does not start there",
       "VertexOutgoingMismatch { vertex: VertexId(1v1) }"},
      {E::OrphanVertex{VertexId{9, 1}}, "OrphanVertex", "vertex VertexId(9v1) is not the origin of any half-edge",
       "OrphanVertex { vertex: VertexId(9v1) }"},
      {E::FaceShellMembership{FaceId{6, 1}}, "FaceShellMembership", "face FaceId(6v1) is not in exactly one shell",
       "FaceShellMembership { face: FaceId(6v1) }"},
      {E::WatertightFlagMismatch{WatertightState::Open}, "WatertightFlagMismatch",
       "watertight flag is wrong, expected Open", "WatertightFlagMismatch { expected: Open }"},
      {E::WatertightFlagMismatch{WatertightState::Watertight}, "WatertightFlagMismatch",
       "watertight flag is wrong, expected Watertight", "WatertightFlagMismatch { expected: Watertight }"},
  };
  std::size_t index = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(error_name(c.e), c.name);
    EXPECT_EQ(c.e.message(), c.message);
    EXPECT_EQ(c.e.debug(), c.debug);
    // The table has 22 rows for 21 kinds: the last two, at positions 20 and 21, are both
    // WatertightFlagMismatch with different states. Capping at 20 makes both expect index 20. The
    // counter is advanced here and nowhere else, so this line must run once per row.
    EXPECT_EQ(c.e.index(), std::min<std::size_t>(index++, 20));
  }
  // The snake case form puts an underscore between the words of the name and lowers the capitals.
  EXPECT_EQ(snake_case(error_name(E(E::DanglingHandle{"x"}))), "dangling_handle");
}

// A square face (z = 0, normal +z) with one square hole, built by the trusting builder.
Object square_with_hole(std::vector<Point3> hole) {
  // The outer ring runs counter-clockwise seen from +z, in line with the stored normal, and takes
  // indices 0 to 3.
  std::vector<Point3> pts = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
  IndexRing ring;
  for (const Point3& p : hole) {
    // The size is read before the point is added, so it is the index that point is about to get:
    // the four hole points become 4, 5, 6 and 7. Swapping the two lines would shift each index by
    // one and send the last out of range.
    ring.push_back(pts.size());
    pts.push_back(p);
  }
  const FaceInput f{{0, 1, 2, 3}, {ring}, Plane{{0, 0, 1}, 0}, std::nullopt, std::nullopt, std::nullopt};
  // This builder hands back an Object directly, with no result to test, so a hole lying outside
  // the face still yields a solid that can be given to the validator.
  return Object::from_faces_with_holes(pts, std::vector<FaceInput>{f});
}

// Runs clockwise seen from +z, against the outer ring, and lies wholly inside the 4 by 4 square.
const std::vector<Point3> kInnerHole = {{1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}};

// Each row makes one kind of damage and names the error that must be reported first. One edit can
// upset several rules at once, so the table also pins the order of the checks: moving a check in
// the validator may change which error a row gets. The box has 8 vertices, 24 half-edges, 12
// edges, 6 faces and one shell, so handles such as 99, 77, 60 and 40 resolve to nothing.
TEST(Validate, BrokenSolidsFailInTheirCheck) {
  using Edit = std::function<void(Object&)>;
  struct Case {
    const char* name;
    Edit edit;
    TopologyError error;
  };
  const HalfEdgeId h1{1, 1}, h4{4, 1};
  const Case cases[] = {
      {"nan vertex",
       [](Object& o) {
         // The faces around this vertex can no longer fit their planes either, yet the error must
         // name the vertex.
         o.vertices.at_mut(VertexId{3, 1}).pos.y = kQuietNaN;
       },
       E::VertexNotFinite{VertexId{3, 1}}},
      {"inf vertex",
       [](Object& o) {
         o.vertices.at_mut(VertexId{8, 1}).pos.z = -kInfinity;
       },
       E::VertexNotFinite{VertexId{8, 1}}},
      {"origin",
       [&](Object& o) {
         o.half_edges.at_mut(h1).origin = VertexId{99, 1};
       },
       E::DanglingHandle{"half-edge origin"}},
      {"next",
       [&](Object& o) {
         o.half_edges.at_mut(h1).next = HalfEdgeId{99, 1};
       },
       E::DanglingHandle{"half-edge next"}},
      {"prev",
       [&](Object& o) {
         o.half_edges.at_mut(h1).prev = HalfEdgeId{60, 1};
       },
       E::DanglingHandle{"half-edge prev"}},
      {"prev to self",
       [](Object& o) {
         // The handle resolves, so this is no dangling handle. Half-edge 5 now claims to be its
         // own predecessor while its next is still another half-edge.
         o.half_edges.at_mut(HalfEdgeId{5, 1}).prev = HalfEdgeId{5, 1};
       },
       E::BrokenLink{HalfEdgeId{5, 1}}},
      {"next skips one",
       [&](Object& o) {
         // Half-edge 3 exists, but its prev is still 2, so going from 1 to next and back by prev
         // does not return to 1.
         o.half_edges.at_mut(h1).next = HalfEdgeId{3, 1};
       },
       E::BrokenLink{h1}},
      {"loop", [&](Object& o) { o.half_edges.at_mut(h1).loop = LoopId{}; }, E::DanglingHandle{"half-edge loop"}},
      {"edge",
       [&](Object& o) {
         o.half_edges.at_mut(h1).edge = EdgeId{77, 1};
       },
       E::DanglingHandle{"half-edge edge"}},
      {"edge of another",
       [&](Object& o) {
         // The expected error names edge 12, so the row relies on half-edge 4 not lying on that
         // edge and the second choice being taken. Edge 12 then gets a claim from a half-edge it
         // does not list.
         o.half_edges.at_mut(h1).edge =
             o.key(o.half_edges.at(h4).edge) == EdgeId{12, 1} ? EdgeId{11, 1} : EdgeId{12, 1};
       },
       E::EdgeHalfEdgeMismatch{EdgeId{12, 1}}},
      {"twin",
       [&](Object& o) {
         o.half_edges.at_mut(h1).twin = HalfEdgeId{99, 1};
       },
       E::DanglingHandle{"half-edge twin"}},
      {"twin is self", [&](Object& o) { o.half_edges.at_mut(h1).twin = h1; }, E::BrokenTwin{h1}},
      {"half-edge claims another loop",
       [&](Object& o) {
         // Half-edge 2 is still reached by walking loop 1, so its own loop field and the walk
         // disagree.
         o.half_edges.at_mut(HalfEdgeId{2, 1}).loop = LoopId{2, 1};
       },
       E::LoopMembership{HalfEdgeId{2, 1}}},
      {"half-edge in no loop",
       [](Object& o) {
         // The key is read before anything is inserted because the edge and the half-edge must
         // name each other, and the half-edge must name itself as next and prev. With 24
         // half-edges in the box the new one becomes 25, the number the row expects.
         const HalfEdgeId h = o.half_edges.next_key();
         const EdgeId e = o.edges.insert(Edge{std::nullopt, h, std::nullopt, false});
         // A closed ring of one: its links agree and its handles resolve, so the link checks pass.
         // It claims loop 1, but no walk of that loop reaches it.
         o.half_edges.insert(HalfEdge{VertexId{1, 1}, h, h, e, LoopId{1, 1}, std::nullopt});
       },
       E::LoopMembership{HalfEdgeId{25, 1}}},
      {"edge without half-edge",
       [](Object& o) {
         o.edges.insert(Edge{std::nullopt, HalfEdgeId{}, std::nullopt, false});
       },
       E::DanglingHandle{"edge half-edge"}},
      {"edge names a foreign half-edge",
       [](Object& o) {
         // Half-edge 1 exists but belongs to one of the box's own edges, so the new edge, number
         // 13, is the one that disagrees.
         o.edges.insert(Edge{std::nullopt, HalfEdgeId{1, 1}, std::nullopt, false});
       },
       E::EdgeHalfEdgeMismatch{EdgeId{13, 1}}},
      {"outer loop dangling",
       [](Object& o) {
         o.faces.at_mut(FaceId{2, 1}).outer_loop = LoopId{40, 1};
       },
       E::DanglingHandle{"face outer loop"}},
      {"outer loop of another face",
       [](Object& o) {
         // Loop 1 exists but names face 1 as its owner, so the claim of face 2 is contradicted.
         o.faces.at_mut(FaceId{2, 1}).outer_loop = LoopId{1, 1};
       },
       E::LoopFaceMismatch{LoopId{1, 1}}},
      {"inner loop dangling",
       [](Object& o) {
         o.faces.at_mut(FaceId{2, 1}).add_hole(LoopId{40, 1});
       },
       E::DanglingHandle{"face inner loop"}},
      {"outer loop listed as hole",
       [](Object& o) {
         // Loop 2 is already the outer boundary of face 2; a loop may not be both boundary and
         // hole.
         o.faces.at_mut(FaceId{2, 1}).add_hole(LoopId{2, 1});
       },
       E::LoopFaceMismatch{LoopId{2, 1}}},
      {"face removed",
       [](Object& o) {
         o.faces.remove(FaceId{1, 1});
         // The face is taken out of the shell as well, so that the shell holds no missing face and
         // the loop's handle is the one left dangling. Face 1 is the first in the shell's list.
         o.shells.at_mut(ShellId{1, 1}).faces.erase(o.shells.at_mut(ShellId{1, 1}).faces.begin());
       },
       E::DanglingHandle{"loop face"}},
      {"vertex outgoing elsewhere",
       [](Object& o) {
         // Half-edge 24 exists, but its origin is another vertex.
         o.vertices.at_mut(VertexId{1, 1}).outgoing = HalfEdgeId{24, 1};
       },
       E::VertexOutgoingMismatch{VertexId{1, 1}}},
      {"unused vertex",
       [](Object& o) {
         // A vertex with no outgoing half-edge is reported as a dangling handle, not as an
         // OrphanVertex.
         o.vertices.insert(Vertex{{5, 5, 5}, std::nullopt});
       },
       E::DanglingHandle{"vertex outgoing"}},
      {"shell lists a missing face",
       [](Object& o) {
         o.shells.at_mut(ShellId{1, 1}).faces.push_back(FaceId{40, 1});
       },
       E::DanglingHandle{"shell face"}},
      {"face in two shells",
       [](Object& o) {
         o.shells.insert(Shell{{FaceId{4, 1}}});
       },
       E::FaceShellMembership{FaceId{4, 1}}},
      {"face twice in one shell",
       [](Object& o) {
         o.shells.at_mut(ShellId{1, 1}).faces.push_back(FaceId{6, 1});
       },
       E::FaceShellMembership{FaceId{6, 1}}},
      {"face in no shell",
       [](Object& o) {
         // Drops face 6, the last of the shell's six; the face itself stays in the solid.
         o.shells.at_mut(ShellId{1, 1}).faces.pop_back();
       },
       E::FaceShellMembership{FaceId{6, 1}}},
      {"stored open", [](Object& o) { o.watertight = WatertightState::Open; },
       E::WatertightFlagMismatch{WatertightState::Watertight}},
      {"plane without normal",
       [](Object& o) {
         // With a zero normal and zero offset each point is at distance 0 from the plane, so
         // measuring distances alone would accept it. The normal has to be judged too.
         o.faces.at_mut(FaceId{1, 1}).plane = Plane{{0, 0, 0}, 0};
       },
       E::FaceGeometryNotPlanar{FaceId{1, 1}}},
  };
  for (const Case& c : cases) {
    // A fresh box for each row keeps one edit from reaching the next and keeps the handle numbers
    // as expected.
    Object o = make_box();
    c.edit(o);
    const TopologyError got = validation_error(o);
    EXPECT_EQ(got, c.error) << c.name << ": got " << got.debug();
  }
}

TEST(Validate, BrokenLinkTextOnFreshSolid) {
  // A tetrahedron: the fourth half-edge starts the second triangle.
  const std::vector<Point3> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<IndexRing> faces = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
  auto tet = Object::from_polygons_impl(pts, faces, {}, {}, {}, {}, 1e-9);
  ASSERT_TRUE(tet);
  testing::expect_valid_solid(*tet);
  Object o = *tet;
  // The second triangle is half-edges 4, 5 and 6, so the right prev would be 6.
  o.half_edges.at_mut(HalfEdgeId{4, 1}).prev = HalfEdgeId{4, 1};
  EXPECT_EQ(validation_error(o).message(), "half-edge HalfEdgeId(4v1) has inconsistent next/prev links");
}

TEST(Validate, WatertightState) {
  Object empty = Object::empty();
  // A solid without faces counts as Open, so claiming Watertight is an error even though it has no
  // boundary edge.
  empty.watertight = WatertightState::Watertight;
  EXPECT_EQ(validation_error(empty).message(), "watertight flag is wrong, expected Open");
  Object open = testing::make_open_box();
  testing::expect_valid_solid(open, WatertightState::Open);
  open.watertight = WatertightState::Watertight;
  EXPECT_EQ(validation_error(open), TopologyError(E::WatertightFlagMismatch{WatertightState::Open}));
  // A soft flag on a boundary edge is refused.
  Object soft = testing::make_open_box();
  // The entry must refer to the stored edge, not a copy, or the flag set below would never reach
  // the solid being validated.
  for (auto [k, e] : soft.edges) {
    if (!e.twin) {
      e.soft = true;
      EXPECT_EQ(validation_error(soft), TopologyError(E::EdgeHalfEdgeMismatch{k}));
      break;
    }
  }
}

TEST(Validate, PlanarityAgainstTheSolidsTolerance) {
  // Corner (1,1,1) lies on the +z, +y and +x faces; move it 2e-9 along +z.
  for (double tol : {1e-9, 0.001}) {
    Object o = make_box({0, 0, 0}, {1, 1, 1}, tol);
    // Only the +z face is upset: the +x and +y faces are vertical and hold the corner at any
    // height. The lift of 2e-9 is beyond a tolerance of 1e-9 and well within 0.001.
    o.vertices.at_mut(VertexId{8, 1}).pos.z += 2e-9;
    if (tol == 1e-9) {
      EXPECT_EQ(validation_error(o), TopologyError(E::FaceGeometryNotPlanar{FaceId{2, 1}}));
    } else {
      testing::expect_valid_solid(o);
    }
  }
}

TEST(Validate, NeverFinerThanTheCoordinatesRounding) {
  // The box [m, m + 1]³ with its far corner lifted off the +z face: near the origin the solid's
  // 1e-9 holds; far out the rounding of the face's coordinates does, 2^-46·m (1.42e-8 at 1e6 m,
  // 7.1e-8 at 5e6 m, 1.42e-6 at 1e8 m).
  struct Case {
    double at;
    double lift;
    bool valid;
  };
  // The same lift changes its verdict with distance: 3e-8 exceeds the 1.42e-8 allowed at 1e6 but
  // not the 7.1e-8 allowed at 5e6.
  const Case cases[] = {{0, 2e-9, false},   {1e6, 2e-9, true}, {1e6, 3e-8, false}, {5e6, 3e-8, true},
                        {5e6, 2e-7, false}, {1e8, 1e-6, true}, {1e8, 3e-6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at << " lifted " << c.lift);
    Object o = make_box({c.at, c.at, c.at}, {c.at + 1, c.at + 1, c.at + 1});
    // The sum is rounded to the nearest double. At 1e8 neighbouring doubles are about 1.5e-8
    // apart, so lifts of 1e-6 and 3e-6 survive nearly unchanged.
    o.vertices.at_mut(VertexId{8, 1}).pos.z += c.lift;
    if (c.valid)
      testing::expect_valid_solid(o);
    else
      EXPECT_EQ(validation_error(o), TopologyError(E::FaceGeometryNotPlanar{FaceId{2, 1}}));
  }
}

TEST(Validate, HoleContainment) {
  testing::expect_valid_solid(square_with_hole(kInnerHole), WatertightState::Open);
  const Object outside = square_with_hole({{5, 5, 0}, {5, 6, 0}, {6, 6, 0}, {6, 5, 0}});
  EXPECT_EQ(validation_error(outside), TopologyError(E::HoleOutsideFace{FaceId{1, 1}, LoopId{2, 1}}));
  // One point inside is enough.
  testing::expect_valid_solid(square_with_hole({{3, 3, 0}, {3, 6, 0}, {6, 6, 0}, {6, 3, 0}}), WatertightState::Open);
  // A hole loop its face does not list.
  Object unlisted = square_with_hole(kInnerHole);
  // Loop 2 still names face 1 as its owner, but the face no longer lists it, so the mismatch is
  // found from the loop's side.
  unlisted.faces.at_mut(FaceId{1, 1}).set_holes({});
  EXPECT_EQ(validation_error(unlisted), TopologyError(E::LoopFaceMismatch{LoopId{2, 1}}));
}

using testing::box_with_claims;

TEST(Validate, CircleClaims) {
  testing::expect_valid_solid(box_with_claims());
  struct Case {
    const char* name;
    CurveGeom curve;
  };
  // A circle about (0.5, 0.5, 0) passes through both ends of edge 1 with this radius: each is 0.5
  // away in x and in y, and sqrt(0.25 + 0.25) is about 0.7071. The wrong radius 0.7 misses by
  // 0.007.
  const double r = std::sqrt(0.5);
  // Every non-finite field is a mismatch, not only the radius.
  const Case bad[] = {
      {"zero radius at the end point", {{0, 0, 0}, 0.0}}, {"wrong radius", {{0.5, 0.5, 0}, 0.7}},
      {"nan radius", {{0.5, 0.5, 0}, kQuietNaN}},         {"inf radius", {{0.5, 0.5, 0}, kInfinity}},
      {"nan centre x", {{kQuietNaN, 0.5, 0}, r}},         {"nan centre z", {{0.5, 0.5, kQuietNaN}, r}},
      {"inf centre", {{kInfinity, 0.5, 0}, r}},           {"inf centre and radius", {{kInfinity, 0.5, 0}, kInfinity}},
  };
  // Comparisons with NaN are false, so a check that only asks whether the misfit exceeds the
  // tolerance would let NaN through. An infinite centre with an infinite radius leads there too,
  // since infinity minus infinity is NaN.
  for (const Case& c : bad) {
    Object o = box_with_claims();
    const EdgeId e{1, 1};  // vertices 1 -> 2: (0,0,0) -> (1,0,0)
    o.edges.at_mut(e).curve = c.curve;
    EXPECT_EQ(validation_error(o), TopologyError(E::EdgeCurveMismatch{e})) << c.name;
  }
}

TEST(Validate, CylinderClaims) {
  // The upright axis through (0.5, 0.5) is this far from the box's four upright edges, so the
  // cylinder passes through the corners of the -y face. Most rows below spoil one part of that
  // fitting claim.
  const double r = std::sqrt(0.5);
  struct Case {
    const char* name;
    SurfaceRef s;
  };
  const Case bad[] = {
      {"axis not unit", {{0.5, 0.5, 0}, {0, 0, 1.01}, r}},
      {"zero radius", {{0.5, 0.5, 0}, {0, 0, 1}, 0}},
      {"plane does not hold the axis", {{0.5, 0.5, 0}, *(Vec3{0, 0.1, 1}).normalized(), r}},
      {"points off the cylinder", {{0.5, 0.5, 0}, {0, 0, 1}, 0.3}},
      {"axis line far from the plane", {{0.5, 5.5, 0}, {0, 0, 1}, r}},
      {"nan radius", {{0.5, 0.5, 0}, {0, 0, 1}, kQuietNaN}},
      {"inf radius", {{0.5, 0.5, 0}, {0, 0, 1}, kInfinity}},
      {"nan origin", {{kQuietNaN, 0.5, 0}, {0, 0, 1}, r}},
      {"nan origin along the axis", {{0.5, 0.5, kQuietNaN}, {0, 0, 1}, r}},
      {"inf origin", {{0.5, 0.5, -kInfinity}, {0, 0, 1}, r}},
      {"nan axis", {{0.5, 0.5, 0}, {kQuietNaN, 0, 1}, r}},
      {"inf axis", {{0.5, 0.5, 0}, {0, 0, kInfinity}, r}},
  };
  for (const Case& c : bad) {
    Object o = box_with_claims();
    const FaceId f{3, 1};  // -y face
    // Replaces the face's whole claim. A bad origin coordinate along the axis must be refused as
    // well, although sliding the origin along its axis leaves the cylinder the same.
    o.faces.at_mut(f).set_surface(c.s);
    EXPECT_EQ(validation_error(o), TopologyError(E::FaceSurfaceMismatch{f})) << c.name;
  }
}

TEST(Validate, ClaimsNeverFinerThanTheCoordinatesRounding) {
  // The box with claims moved out by m, then one circle claim's radius or one cylinder claim's
  // radius made short by `off`: a misfit within the rounding of the coordinates is no misfit.
  struct Case {
    double at;
    double off;
    bool valid;
  };
  // The allowance is 1e-9 at the origin and 2^-46 · 5e6, about 7.1e-8, far out, so 3e-8 passes
  // there and 2e-7 does not.
  const Case cases[] = {{0, 2e-9, false}, {5e6, 3e-8, true}, {5e6, 2e-7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at << " off by " << c.off);
    Object circle = box_with_claims();
    // The claims have to move with the vertices: a circle centre left behind would be millions of
    // metres off and fail even the valid row.
    ASSERT_TRUE(circle.apply_transform(Transform::translation({c.at, c.at, c.at})));
    // Copied before the radius is changed, so each solid carries exactly one misfit and its error
    // can name only that claim.
    Object cylinder = circle;
    const EdgeId e{1, 1};
    circle.edges.at_mut(e).curve->radius -= c.off;
    const FaceId f{3, 1};
    // The claim is taken out as a value, changed and set again, since a face hands out its surface
    // through an accessor, unlike an edge, whose curve is edited in place.
    SurfaceRef s = *cylinder.faces.at(f).surface();
    s.radius -= c.off;
    cylinder.faces.at_mut(f).set_surface(s);
    if (c.valid) {
      testing::expect_valid_solid(circle);
      testing::expect_valid_solid(cylinder);
    } else {
      EXPECT_EQ(validation_error(circle), TopologyError(E::EdgeCurveMismatch{e}));
      EXPECT_EQ(validation_error(cylinder), TopologyError(E::FaceSurfaceMismatch{f}));
    }
  }
}

TEST(Validate, CylinderAxisTiltWithinTheFacesRounding) {
  // A wall of a 64-sided cylinder (1 m tall) whose claimed axis leans towards the wall's normal
  // by `tilt`: square to the plane within 1e-9 near the origin; far out, the lean the wall's own
  // rounding allows over its height (2·2^-46·m, 1.4e-7 at 5e6 m). A cap never holds the axis.
  struct Case {
    double at;
    double tilt;
    bool valid;
  };
  const Case cases[] = {{0, 3e-8, false}, {5e6, 3e-8, true}, {5e6, 1e-6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at << " tilted " << c.tilt);
    Object o = fixtures::make_cylinder({.segments = 64, .centre = {c.at / 10, c.at, 0}});
    FaceId wall = FaceId::null(), cap = FaceId::null();
    // Walls carry a cylinder claim and caps carry none, so this sorts the faces by it. The last of
    // each kind is kept; which wall it is does not matter.
    for (const auto& [fk, f] : o.faces) (f.surface() ? wall : cap) = fk;
    const Face& w = o.faces.at(wall);
    SurfaceRef s = *w.surface();
    // The axis starts square to the wall's unit normal, so after the addition its component along
    // the normal is almost exactly the tilt. It is scaled back to unit length so that the lean is
    // the only thing wrong with the claim.
    s.axis = *(s.axis + w.plane.normal * c.tilt).normalized();
    o.faces.at_mut(wall).set_surface(s);
    if (c.valid)
      testing::expect_valid_solid(o);
    else
      EXPECT_EQ(validation_error(o), TopologyError(E::FaceSurfaceMismatch{wall}));
    // Built from the same inputs, so the wall and cap handles found in the first solid name the
    // same faces here.
    Object capped = fixtures::make_cylinder({.segments = 64, .centre = {c.at / 10, c.at, 0}});
    // The cap gets the wall's claim without any tilt. The cap's normal runs along the axis instead
    // of square to it, which no rounding allowance covers at either distance.
    capped.faces.at_mut(cap).set_surface(*capped.faces.at(wall).surface());
    EXPECT_EQ(validation_error(capped), TopologyError(E::FaceSurfaceMismatch{cap}));
  }
}

TEST(Validate, CopyValidatesAlike) {
  const Object cube = make_box();
  // Half-edges, edges, loops and faces refer to each other by key, so a copy is valid only if each
  // key still finds the same element.
  const Object copy = cube;
  testing::expect_valid_solid(copy);
}

}  // namespace
}  // namespace zuv::kernel
