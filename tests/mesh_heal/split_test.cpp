// Non-manifold splitting and texture frames.
#include <gtest/gtest.h>

#include <cmath>

#include "mesh_heal/split.hpp"
#include "mesh_heal/uv.hpp"
#include "heal_helpers.hpp"

namespace zuv::mesh_heal {
namespace {

using testing::box_points;
using testing::box_triangles;
using testing::closed_and_manifold;

TEST(Split, ClosedCubeNeedsNoSplit) {
  EXPECT_FALSE(split::split_non_manifold(box_points({0, 0, 0}, {1, 1, 1}), plain_faces(box_triangles())));
}

TEST(Split, OnlyARepeatedDirectedEdgeCallsForASplit) {
  // A fan of 20 triangles around vertex 0 (more edges leave the hub than a short scan covers),
  // with and without one blade wound like its neighbour; and two triangles on vertices far
  // apart in number (not a compacted mesh), with and without a shared edge run the same way.
  std::vector<Point3> pos(2001);
  for (std::size_t i = 0; i < pos.size(); ++i) pos[i] = {std::cos(0.3 * double(i)), std::sin(0.3 * double(i)), 0.0};
  std::vector<Ring> fan;
  for (std::size_t k = 1; k <= 20; ++k) fan.push_back({0, k, k + 1});
  std::vector<Ring> fan_repeat = fan;
  fan_repeat.push_back({0, 5, 21});  // 0 → 5 again
  const struct {
    const char* what;
    std::vector<Ring> faces;
    bool split;
  } cases[] = {
      {"fan", fan, false},
      {"fan with a repeat", fan_repeat, true},
      {"far apart", {{0, 1000, 2000}, {1000, 0, 1999}}, false},
      {"far apart with a repeat", {{0, 1000, 2000}, {0, 1000, 1999}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split::split_non_manifold(pos, plain_faces(c.faces)).has_value(), c.split) << c.what;
}

TEST(Split, TwoCubesSharingAnEdgeBecomeOnePiecePerCube) {
  // The second cube is [1,2]×[1,2]×[0,1]: it shares the vertical edge x = y = 1 with the first.
  auto pos = box_points({0, 0, 0}, {1, 1, 1});
  const auto second = box_points({1, 1, 0}, {2, 2, 1});
  pos.insert(pos.end(), second.begin(), second.end());
  std::vector<Ring> faces = box_triangles();
  for (Ring r : box_triangles(8)) {
    for (std::size_t& v : r) {
      if (v == 8) v = 3;   // (1,1,0)
      if (v == 12) v = 7;  // (1,1,1)
    }
    faces.push_back(r);
  }
  const auto pieces = split::split_non_manifold(pos, plain_faces(faces));
  ASSERT_TRUE(pieces);
  ASSERT_EQ(pieces->size(), 2u);
  for (const auto& p : *pieces) {
    EXPECT_EQ(p.faces.size(), 12u);
    EXPECT_EQ(p.positions.size(), 8u);
    EXPECT_TRUE(closed_and_manifold(p.faces));
  }
  // Geometry unchanged: the pieces' corners are the input's.
  for (const auto& p : *pieces)
    for (const Point3& q : p.positions) EXPECT_NE(std::find(pos.begin(), pos.end(), q), pos.end());
}

TEST(Split, SameDirectionNeighboursBecomeTwoPieces) {
  const std::vector<Point3> pos = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  const auto pieces = split::split_non_manifold(pos, plain_faces({{0, 1, 2}, {0, 1, 3}}));
  ASSERT_TRUE(pieces);
  ASSERT_EQ(pieces->size(), 2u);
  EXPECT_EQ((*pieces)[0].faces, (std::vector<Ring>{{0, 1, 2}}));
  EXPECT_EQ((*pieces)[1].positions, (std::vector<Point3>{{0, 0, 0}, {1, 0, 0}, {0, -1, 0}}));
}

TEST(Split, RepeatedEdgeInsideAPieceDetachesACornerInPlace) {
  // 0 joins 1 across 1-2 and 1 joins 2 across 2-3, but faces 0 and 2 both run 0→1.
  const std::vector<Point3> pos = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {1.5, 1, 0}, {2, -1, 0}, {1, 3, 0}};
  const auto pieces = split::split_non_manifold(pos, plain_faces({{0, 1, 2}, {2, 1, 3}, {2, 3, 4, 0, 1, 5}}));
  ASSERT_TRUE(pieces);
  ASSERT_EQ(pieces->size(), 1u);
  const auto& p = pieces->front();
  EXPECT_EQ(p.faces.size(), 3u);
  ASSERT_EQ(p.positions.size(), 7u);
  // The copy sits exactly on the corner it was detached from.
  EXPECT_EQ(std::count(p.positions.begin(), p.positions.end(), Point3{1, 0, 0}), 2);
  std::set<std::pair<std::size_t, std::size_t>> directed;
  for (const Ring& r : p.faces)
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_TRUE(directed.insert({r[i], r[(i + 1) % r.size()]}).second);
}

TEST(UvFrame, AffineCoordinatesGiveTheirFrame) {
  const std::vector<Point3> tri = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  const auto f = uv::fit_uv_frame(tri, std::vector<Uv>{{0, 0}, {1, 0}, {0, 1}});
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->u_gradient.x, 0.5, 1e-12);
  EXPECT_NEAR(f->u_gradient.y, 0.0, 1e-12);
  EXPECT_NEAR(f->v_gradient.y, 0.5, 1e-12);
  EXPECT_NEAR(f->u_offset, 0.0, 1e-12);
  EXPECT_NEAR(f->v_offset, 0.0, 1e-12);
}

TEST(UvFrame, NoFrameForDistortedShortOrDegenerateInput) {
  const std::vector<Point3> quad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  struct Case {
    const char* what;
    std::vector<Point3> corners;
    std::vector<Uv> uvs;
  };
  const Case cases[] = {
      {"distorted", quad, {{0, 0}, {1, 0}, {1, 1.01}, {0, 1}}},
      {"two corners", {{0, 0, 0}, {1, 0, 0}}, {{0, 0}, {1, 0}}},
      {"zero first edge", {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 0}, {0, 0}, {1, 1}, {0, 1}}},
      {"non-finite coordinate", quad, {{0, 0}, {1, 0}, {1, NAN}, {0, 1}}},
  };
  for (const Case& c : cases) EXPECT_FALSE(uv::fit_uv_frame(c.corners, c.uvs)) << c.what;
}

}  // namespace
}  // namespace zuv::mesh_heal
