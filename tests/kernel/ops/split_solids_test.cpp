// Splitting objects into separate objects by connected faces and by outer shells.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/ops/split_solids.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel {
namespace {

// Boxes as raw polygons: outward faces for a solid, inward ones for a cavity.
void add_box(std::vector<Point3>& pts, std::vector<FaceInput>& faces, Point3 lo, Point3 hi, bool cavity,
             std::optional<MaterialId> material = std::nullopt) {
  // Several boxes share one point list, so each ring index is shifted by the number of points
  // already there.
  const std::size_t base = pts.size();
  // The bits of i choose the corner: bit 0 picks x, bit 1 picks y and bit 2 picks z. For example,
  // i = 5 gives hi.x, lo.y, hi.z.
  for (int i = 0; i < 8; ++i) pts.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
  // Each ring runs counter-clockwise seen from outside, and ring f belongs to normals[f].
  // Reordering one list without the other would give faces whose winding disagrees with their
  // plane.
  const std::vector<IndexRing> rings = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  const Vec3 normals[] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  for (std::size_t f = 0; f < 6; ++f) {
    IndexRing r;
    for (std::size_t i : rings[f]) r.push_back(base + i);
    Vec3 n = normals[f];
    // The ring and the normal must flip together, or the winding and the plane would point
    // opposite ways.
    if (cavity) {
      std::reverse(r.begin(), r.end());
      n = -n;
    }
    // Any corner of the ring fixes the plane offset. For a box starting at x = 3, the face with
    // normal (-1, 0, 0) gets the offset -3.
    const Point3& on = pts[r[0]];
    faces.push_back(FaceInput{r, {}, Plane{n, n.dot(on.to_vec())}, material, std::nullopt, std::nullopt});
  }
}

struct Box {
  Point3 lo, hi;
  bool cavity = false;
};

// Faces are added in blocks of six, in the order of the list, so the order of the boxes decides
// the order of the faces in the object.
Object build(const std::vector<Box>& boxes) {
  std::vector<Point3> pts;
  std::vector<FaceInput> faces;
  for (const auto& b : boxes) add_box(pts, faces, b.lo, b.hi, b.cavity);
  Object o = Object::from_faces_with_holes(pts, faces);
  EXPECT_TRUE(o.validate().has_value());
  return o;
}

// With nothing to separate, both functions return an object equal to the input, keys included,
// unlike the renumbered pieces of a real split.
TEST(SplitSolids, SingleBoxComesBackAsACopy) {
  const Object o = build({{{0, 0, 0}, {1, 1, 1}}});
  EXPECT_EQ(face_components(o).size(), 1u);
  auto a = split_solids(o);
  auto b = split_connected_components(o);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(a[0] == o);  // a copy keeps the keys
  EXPECT_TRUE(b[0] == o);
  EXPECT_NEAR(component_signed_volume(o, o.faces.key_list()), 1.0, 1e-12);
}

TEST(SplitSolids, ShellsAndCavities) {
  struct Case {
    const char* name;
    std::vector<Box> boxes;
    std::size_t solids;                    // pieces from split_solids
    std::size_t connected;                 // pieces from split_connected_components
    std::vector<std::size_t> solid_faces;  // face counts of the split_solids pieces
  };
  // No two boxes share an edge, so the connected count equals the number of boxes listed. In the
  // nested case the cavity from 3 to 4 lies inside both the 0 to 10 shell and the 2 to 5 shell; it
  // joins the smaller one, giving 6 faces for the outer piece and 12 for the inner.
  const Case cases[] = {
      {"two disjoint boxes", {{{0, 0, 0}, {1, 1, 1}}, {{3, 0, 0}, {4, 1, 1}}}, 2, 2, {6, 6}},
      {"box with a cavity", {{{0, 0, 0}, {4, 4, 4}}, {{1, 1, 1}, {2, 2, 2}, true}}, 1, 2, {12}},
      {"cavity listed first", {{{1, 1, 1}, {2, 2, 2}, true}, {{0, 0, 0}, {4, 4, 4}}}, 1, 2, {12}},
      {"two hollow boxes",
       {{{0, 0, 0}, {4, 4, 4}}, {{10, 0, 0}, {14, 4, 4}}, {{11, 1, 1}, {12, 2, 2}, true}, {{1, 1, 1}, {2, 2, 2}, true}},
       2,
       4,
       {12, 12}},
      {"cavity inside nested shells goes to the smaller",
       {{{0, 0, 0}, {10, 10, 10}}, {{2, 2, 2}, {5, 5, 5}}, {{3, 3, 3}, {4, 4, 4}, true}},
       2,
       3,
       {6, 12}},
      {"cavity in no shell leaves the object whole",
       {{{0, 0, 0}, {1, 1, 1}}, {{5, 5, 5}, {6, 6, 6}, true}},
       1,
       2,
       {12}},
      {"only cavities leave the object whole",
       {{{0, 0, 0}, {1, 1, 1}, true}, {{5, 5, 5}, {6, 6, 6}, true}},
       1,
       2,
       {12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Object o = build(c.boxes);
    auto solids = split_solids(o);
    // This has to stop the test on a mismatch, because the loop below indexes solid_faces by
    // piece.
    ASSERT_EQ(solids.size(), c.solids);
    for (std::size_t i = 0; i < solids.size(); ++i) {
      EXPECT_EQ(solids[i].faces.size(), c.solid_faces[i]) << i;
      EXPECT_TRUE(solids[i].validate().has_value()) << i;
    }
    EXPECT_EQ(split_connected_components(o).size(), c.connected);
  }
}

TEST(SplitSolids, PiecesAreRenumberedAndKeepFaceAttributes) {
  std::vector<Point3> pts;
  std::vector<FaceInput> faces;
  add_box(pts, faces, {0, 0, 0}, {1, 1, 1}, false, MaterialId{3, 1});
  add_box(pts, faces, {3, 0, 0}, {4, 1, 1}, false);
  // Index 7 is the second box's face 1, its top, since the first box takes indices 0 to 5. The
  // surface is set before the object is built so that it is carried into it.
  faces[7].surface = SurfaceRef{{3.5, 0.5, 0}, {0, 0, 1}, 5.0};
  Object o = Object::from_faces_with_holes(pts, faces);
  o.material = MaterialId{9, 1};
  o.tolerance = 0.001;
  auto pieces = split_connected_components(o);
  ASSERT_EQ(pieces.size(), 2u);
  // Each piece numbers its own vertices from the start; both are plain boxes.
  EXPECT_EQ(pieces[1].vertices.size(), 8u);
  // The first vertex of the second piece is that box's lo corner, because add_box pushes the
  // corner for i = 0 first.
  EXPECT_EQ((*pieces[1].vertices.begin()).first, (VertexId{1, 1}));
  EXPECT_EQ((*pieces[1].vertices.begin()).second.pos, (Point3{3, 0, 0}));
  for (const auto& p : pieces) {
    EXPECT_EQ(p.material, (MaterialId{9, 1}));
    EXPECT_EQ(p.tolerance, 0.001);
  }
  EXPECT_EQ((*pieces[0].faces.begin()).second.material, (MaterialId{3, 1}));
  // Faces keep their input order within a piece, so second[1] is the face that was faces[7] in the
  // input.
  auto second = pieces[1].faces.key_list();
  EXPECT_EQ(pieces[1].faces.at(second[1]).surface(), faces[7].surface);
  EXPECT_EQ(pieces[1].faces.at(second[1]).plane, faces[7].plane);
}

TEST(SplitSolids, FindCompressesThePath) {
  // The chain runs 0 to 1 to 2 to 3, and 3 is its own parent, hence the root. After the call every
  // entry points straight at 3; merely halving the path would leave {2, 2, 3, 3}.
  std::vector<std::size_t> parents = {1, 2, 3, 3};
  EXPECT_EQ(face_components_find(parents, 0), 3u);
  EXPECT_EQ(parents, (std::vector<std::size_t>{3, 3, 3, 3}));
}

}  // namespace
}  // namespace zuv::kernel
