// Welding, remapping, T-junction repair and the polygon normal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>

#include "mesh_heal/cell.hpp"
#include "mesh_heal/t_junction.hpp"
#include "mesh_heal/weld.hpp"
#include "heal_helpers.hpp"

namespace zuv::mesh_heal {
namespace {

TEST(Weld, DistanceAgainstToleranceAndOnlyAgainstWeldedPoints) {
  const double tol = 0.01;
  struct Case {
    const char* what;
    std::vector<Point3> points;
    std::vector<std::size_t> remap;
    std::size_t welded;
  };
  const Case cases[] = {
      {"0.9 tol across a cell border welds", {{0.0099, 0, 0}, {0.0099 + 0.009, 0, 0}}, {0, 0}, 1},
      {"1.1 tol apart stays", {{0.0099, 0, 0}, {0.0099 + 0.011, 0, 0}}, {0, 1}, 2},
      {"chain of 0.8 tol steps: the third is new", {{0, 0, 0}, {0.008, 0, 0}, {0.016, 0, 0}}, {0, 0, 1}, 2},
      {"NaN never welds", {{NAN, 0, 0}, {NAN, 0, 0}}, {0, 1}, 2},
  };
  for (const Case& c : cases) {
    const Welded w = weld_with_tol(c.points, tol);
    EXPECT_EQ(w.remap, c.remap) << c.what;
    EXPECT_EQ(w.points.size(), c.welded) << c.what;
  }
}

TEST(Weld, FirstNeighbourInVisitingOrderWinsAndCellsRememberTheLastPoint) {
  // Two welded points in cells (-1,0,0) and (0,0,0) both within tol of the third: the x = −1
  // neighbour is visited first and wins although the other is closer.
  const double tol = 1.0;
  const std::vector<Point3> pts = {{-0.3, 0, 0}, {0.9, 0, 0}, {0.5, 0, 0}};
  EXPECT_EQ(weld_with_tol(pts, tol).remap, (std::vector<std::size_t>{0, 1, 0}));
  // A cell holds only its last appended point: two far corners of cell 0 both stay, and a
  // point near the first is compared with the second alone.
  const std::vector<Point3> q = {{0.05, 0.05, 0.05}, {0.95, 0.95, 0.95}, {0.1, 0.1, 0.1}};
  EXPECT_EQ(weld_with_tol(q, 1.0).remap, (std::vector<std::size_t>{0, 1, 2}));
}

// The documented rule spelt out over an ordered map of cells, to hold the hashed weld to.
Welded weld_by_rule(const std::vector<Point3>& points, double tol) {
  Welded out;
  std::map<Cell, std::size_t> remembered;
  for (const Point3& p : points) {
    const Cell c = cell_of(p, tol);
    std::optional<std::size_t> hit;
    for (const Cell& n : neighbourhood(c)) {
      const auto it = remembered.find(n);
      if (it != remembered.end() && distance(p, out.points[it->second]) <= tol) {
        hit = it->second;
        break;
      }
    }
    if (!hit) {
      hit = out.points.size();
      out.points.push_back(p);
      remembered[c] = *hit;
    }
    out.remap.push_back(*hit);
  }
  return out;
}

TEST(Weld, LargeSoupsFollowTheRuleThroughTableGrowth) {
  // Clustered points (many per cell, cells replacing their point), spread points (every one
  // new, so the table grows well past its first size), and NaN and out-of-range coordinates.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Point3> clustered, spread;
  for (int i = 0; i < 20000; ++i) clustered.push_back({unit(rng) * 0.2, unit(rng) * 0.2, unit(rng) * 0.2});
  for (int i = 0; i < 20000; ++i) spread.push_back({unit(rng) * 1000.0, unit(rng) * 1000.0, unit(rng) * 1000.0});
  std::vector<Point3> mixed = spread;
  mixed.insert(mixed.end(), clustered.begin(), clustered.end());
  for (int i = 0; i < 50; ++i) {
    mixed.push_back({NAN, unit(rng), 0.0});
    mixed.push_back({1e300, -1e300, unit(rng)});
  }
  std::shuffle(mixed.begin(), mixed.end(), rng);
  for (const auto& [what, pts] : {std::pair{"clustered", clustered}, {"spread", spread}, {"mixed", mixed}}) {
    const Welded got = weld_with_tol(pts, 0.01);
    const Welded want = weld_by_rule(pts, 0.01);
    EXPECT_EQ(got.remap, want.remap) << what;
    EXPECT_EQ(got.points.size(), want.points.size()) << what;
  }
}

TEST(Weld, SortedCellsFollowTheRuleAtCellBordersDuplicatesAndFarCoordinates) {
  // Points on cell borders and a hair to either side, each repeated in shuffled order as a soup
  // repeats corners; neighbouring occupied cells and lone ones side by side; the same far from
  // the origin (cells near 1e14), and with one far point whose cells no longer pack into a key.
  const double tol = 0.01;
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> grid(-60, 60), repeat(1, 6), pick(0, 6);
  const double hair[] = {0.0, 1e-12, -1e-12, 0.4 * tol, -0.4 * tol, 0.99 * tol, 0.5};
  std::vector<Point3> border;
  for (int i = 0; i < 6000; ++i) {
    const Point3 p{grid(rng) * tol + hair[pick(rng)], grid(rng) * tol * 3 + hair[pick(rng)],
                   grid(rng) * tol * 7 + hair[pick(rng)]};
    for (int r = repeat(rng); r > 0; --r) border.push_back(p);
  }
  std::shuffle(border.begin(), border.end(), rng);
  std::vector<Point3> far = border;
  for (Point3& p : far) p = {p.x + 1e12, p.y - 3e12, p.z + 0.125};
  std::vector<Point3> unpacked = border;
  unpacked.push_back({1e17, -1e17, 0.0});
  std::vector<Point3> soup;  // a grid of triangles, each corner stored per triangle
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j) {
      auto corner = [&](int a, int b) { return Point3{a * 0.013, b * 0.017, std::sin(a * 0.1) * 0.02}; };
      for (const Point3& p :
           {corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), corner(i, j), corner(i + 1, j + 1), corner(i, j + 1)})
        soup.push_back(p);
    }
  for (const auto& [what, pts] : {std::pair{"border", border}, {"far", far}, {"unpacked", unpacked}, {"soup", soup}}) {
    const Welded got = weld_with_tol(pts, tol);
    const Welded want = weld_by_rule(pts, tol);
    EXPECT_EQ(got.remap, want.remap) << what;
    EXPECT_EQ(got.points, want.points) << what;
  }
}

TEST(Remap, CollapsedFacesGoWithTheirDataAndCollapsedHolesAlone) {
  FaceLists in;
  in.faces = {{0, 1, 2, 3}, {0, 1, 2}, {4, 5, 6}};
  in.face_materials = {7, 8, 9};
  in.face_uvs = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}, {{0, 0}, {1, 0}, {0, 1}}};
  in.holes = {{}, {}, {{7, 8, 9}, {10, 11, 12}}};
  // Opposite corners of the quad weld; two corners of the first triangle weld; the second
  // hole collapses to two distinct vertices.
  std::vector<std::size_t> remap = {0, 1, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 10};
  const FaceLists out = remap_faces(in, remap);
  ASSERT_EQ(out.faces.size(), 1u);
  EXPECT_EQ(out.faces[0], (Ring{4, 5, 6}));
  EXPECT_EQ(out.face_materials, (std::vector<std::uint32_t>{9}));
  EXPECT_EQ(out.face_uvs[0].size(), 3u);
  EXPECT_EQ(out.holes[0], (std::vector<Ring>{{7, 8, 9}}));
}

TEST(Remap, InPlaceKeepsAShortHoleListShortAndAligned) {
  // Face 0 collapses, so every later face moves down; a hole list cut after face k says the
  // faces past it have none, and must end up aligned with the faces still.
  FaceLists full;
  full.faces = {{0, 2, 9}, {3, 4, 5}, {6, 7, 8}, {10, 11, 12}};
  full.face_materials = {1, 2, 3, 4};
  full.face_uvs = {{}, {}, {}, {}};
  full.holes = {{{13, 14, 15}}, {}, {{16, 17, 18}, {13, 14, 15}}, {{19, 20, 21}}};
  std::vector<std::size_t> remap(22);
  for (std::size_t i = 0; i < remap.size(); ++i) remap[i] = i;
  remap[9] = 0;  // face 0 and hole (13, 14, 15) keep three distinct vertices; face 0 loses one
  remap[2] = 0;
  for (std::size_t cut = 0; cut <= full.holes.size(); ++cut) {
    FaceLists shortened = full;
    shortened.holes.resize(cut);
    FaceLists padded = shortened;
    padded.holes.resize(full.faces.size());
    const FaceLists expected = remap_faces(padded, remap);
    remap_faces_in_place(shortened, remap);
    EXPECT_LE(shortened.holes.size(), shortened.faces.size()) << cut;
    shortened.holes.resize(shortened.faces.size());
    EXPECT_EQ(shortened, expected) << "holes listed for the first " << cut << " faces";
  }
}

TEST(RangeFilter, FaceNamingAMissingVertexGoesBeforeWelding) {
  FaceLists in = plain_faces({{0, 1, 2}, {0, 1, 9}});
  in.face_materials = {1, 2};
  in.holes = {{{0, 1, 7}, {0, 1, 2}}};
  const FaceLists out = drop_out_of_range_faces(in, 4);
  EXPECT_EQ(out.faces, (std::vector<Ring>{{0, 1, 2}}));
  EXPECT_EQ(out.face_materials, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(out.holes, (std::vector<std::vector<Ring>>{{{0, 1, 2}}}));
}

TEST(TJunction, VerticesOnAnEdgeAreInsertedInOrderWithInterpolatedCoordinates) {
  // A triangle along the x axis and two vertices lying on its bottom edge, plus one within tol
  // of the edge's end (not inserted).
  const std::vector<Point3> pos = {{0, 0, 0}, {4, 0, 0},        {2, 3, 0},  {3, 0, 0},
                                   {1, 0, 0}, {4 - 1e-7, 0, 0}, {1, -1, 0}, {3, -1, 0}};
  FaceLists in = plain_faces({{0, 1, 2}, {0, 6, 4}, {4, 6, 7, 3}, {3, 7, 5}});
  in.face_uvs[0] = {{0, 0}, {1, 0}, {0.5, 1}};
  in.face_uvs[1] = {{0, 0}};  // wrong length: dropped even without insertions
  const FaceLists out = split_t_junctions_impl(pos, in, 1e-6);
  EXPECT_EQ(out.faces[0], (Ring{0, 4, 3, 1, 2}));
  ASSERT_EQ(out.face_uvs[0].size(), 5u);
  EXPECT_DOUBLE_EQ(out.face_uvs[0][1].u, 0.25);
  EXPECT_DOUBLE_EQ(out.face_uvs[0][2].u, 0.75);
  EXPECT_TRUE(out.face_uvs[1].empty());
  EXPECT_EQ(out.faces[1], (Ring{0, 6, 4}));
}

TEST(TJunction, LongEdgesFallBackToAllCandidates) {
  // Many tiny triangles keep the mean edge short, so the long edge crosses more cells than are
  // occupied and is tested against every candidate.
  std::vector<Point3> pos = {{0, 0, 0}, {1e6, 0, 0}, {0, 1, 0}, {5e5, 0, 0}};
  std::vector<Ring> faces = {{0, 1, 2}};
  for (std::size_t i = 0; i < 100; ++i) {
    const double x = 5e5 + 0.01 * static_cast<double>(i);
    const std::size_t b = pos.size();
    pos.insert(pos.end(), {{x, -1, 0}, {x + 0.001, -1, 0}, {x, -1.001, 0}});
    faces.push_back({b, b + 1, b + 2});
  }
  faces.push_back({3, 4, 5});
  EXPECT_EQ(split_t_junctions_impl(pos, plain_faces(faces), 1e-9).faces[0], (Ring{0, 3, 1, 2}));
}

TEST(TJunction, ALargeGridIsRepairedFaceForFace) {
  // 128 × 64 unit quads; each odd column's quads are fans from the midpoint of their left edge,
  // so the first triangle of every even column's quad gains that midpoint. Past 16k faces the
  // repair runs on worker threads; every face must come out as one worker alone would make it.
  const std::size_t nx = 128, ny = 64;
  std::vector<Point3> pos;
  for (std::size_t i = 0; i <= nx; ++i)
    for (std::size_t j = 0; j <= ny; ++j) pos.push_back({double(i), double(j), 0});
  auto at = [&](std::size_t i, std::size_t j) { return i * (ny + 1) + j; };
  std::vector<Ring> faces, expected;
  for (std::size_t i = 0; i < nx; ++i)
    for (std::size_t j = 0; j < ny; ++j) {
      const std::size_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      if (i % 2 == 0) {
        const std::size_t m = pos.size() + (i / 2) * ny + j;  // added below, column by column
        faces.push_back({a, b, c});
        expected.push_back({a, b, m, c});
        faces.push_back({a, c, d});
        expected.push_back({a, c, d});
      }
    }
  const std::size_t first_mid = pos.size();
  for (std::size_t i = 1; i < nx; i += 2)
    for (std::size_t j = 0; j < ny; ++j) {
      const std::size_t m = pos.size();
      ASSERT_EQ(m, first_mid + (i / 2) * ny + j);
      pos.push_back({double(i), double(j) + 0.5, 0});
      const std::size_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      for (const Ring& r : {Ring{m, a, b}, Ring{m, b, c}, Ring{m, c, d}}) {
        faces.push_back(r);
        expected.push_back(r);
      }
    }
  ASSERT_GT(faces.size(), 16384u);
  EXPECT_EQ(split_t_junctions_impl(pos, plain_faces(faces), 1e-6).faces, expected);
}

TEST(FaceNormal, FollowsWindingAndIsAbsentForCollinearRings) {
  const std::vector<Point3> pos = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}};
  const auto n = face_normal({0, 1, 2}, pos);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, (Vec3{0, 0, 1}));
  EXPECT_EQ(face_normal({2, 1, 0}, pos)->z, -1.0);
  EXPECT_FALSE(face_normal({0, 1, 3}, pos));
}

}  // namespace
}  // namespace zuv::mesh_heal
