// Band recognition and export re-faceting of faceted cylinders.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/ops/boolean.hpp"
#include "tessellate/refacet.hpp"
#include "tessellate/solids.hpp"

namespace zuv::tessellate::refacet {
namespace {

using testing::CylinderSpec;
using testing::make_box;
using testing::make_cylinder;
using testing::soup_is_closed;
using testing::soup_volume;

std::vector<kernel::FaceId> wall_faces(const kernel::Object& o) {
  std::vector<kernel::FaceId> out;
  for (const auto& [f, face] : o.faces) {
    if (face.surface()) out.push_back(f);
  }
  return out;
}

double prism_volume(int n, double r, double h) { return 0.5 * n * r * r * std::sin(2 * std::numbers::pi / n) * h; }

TEST(Bands, ClosedWallOfTwentyFourFaces) {
  const auto cyl = make_cylinder({.segments = 24});
  const auto walls = wall_faces(cyl);
  auto bands = build_group_bands(cyl, *cyl.faces.at(walls[0]).surface(), walls);
  ASSERT_TRUE(bands);
  ASSERT_EQ(bands->size(), 1u);
  const Band& b = (*bands)[0];
  EXPECT_TRUE(b.closed);
  EXPECT_TRUE(b.outward);
  EXPECT_EQ(b.faces.size(), 24u);
  EXPECT_EQ(b.bottom.size(), 24u);
  EXPECT_EQ(b.top.size(), 24u);
  EXPECT_EQ(b.rim_edges.size(), 48u);
  const double first = b.angles[1] - b.angles[0];
  EXPECT_NEAR(std::fabs(first), 2 * std::numbers::pi / 24, 1e-12);
  for (std::size_t k = 1; k < b.angles.size(); ++k) EXPECT_NEAR(b.angles[k] - b.angles[k - 1], first, 1e-12);
  EXPECT_NEAR(b.z_low, 0.0, 1e-12);
  EXPECT_NEAR(b.z_high, 1.0, 1e-12);
}

TEST(Bands, StackedRowsMergeIntoOneBand) {
  const auto cyl = make_cylinder({.segments = 24, .rows = 2});
  const auto walls = wall_faces(cyl);
  auto bands = build_group_bands(cyl, *cyl.faces.at(walls[0]).surface(), walls);
  ASSERT_TRUE(bands);
  ASSERT_EQ(bands->size(), 1u);
  const Band& b = (*bands)[0];
  EXPECT_EQ(b.faces.size(), 48u);
  EXPECT_EQ(b.bottom.size(), 24u);
  EXPECT_NEAR(b.z_high - b.z_low, 1.0, 1e-12);
  // Rims: 24 bottom + 24 top; interior rim edges and upper sides are absorbed into `edges`.
  EXPECT_EQ(b.rim_edges.size(), 48u);
  EXPECT_EQ(b.edges.size(), 24u * 2 + 24 + 24 + 24);
}

TEST(Bands, RejectedShapes) {
  // Groups that break the strip pattern yield nothing; partial walls make open chains.
  const auto box = make_box();
  std::vector<kernel::FaceId> all;
  for (const auto& [f, face] : box.faces) all.push_back(f);
  const kernel::SurfaceRef claim{{0.5, 0.5, 0}, {0, 0, 1}, std::sqrt(0.5)};
  // The box's four side faces are quads on the cylinder of radius √½ about its centre line;
  // the caps lie on it too but have no height, so a group holding them is refused.
  EXPECT_FALSE(build_group_bands(box, claim, all));
  std::vector<kernel::FaceId> sides(all.begin() + 2, all.end());
  auto four = build_group_bands(box, claim, sides);
  ASSERT_TRUE(four);
  ASSERT_EQ(four->size(), 1u);
  EXPECT_TRUE((*four)[0].closed);
  EXPECT_EQ((*four)[0].faces.size(), 4u);
  std::vector<kernel::FaceId> two{sides[0], sides[3]};  // -y and +x share the corner edge
  auto pair = build_group_bands(box, claim, two);
  ASSERT_TRUE(pair);
  EXPECT_FALSE((*pair)[0].closed);
  EXPECT_EQ((*pair)[0].bottom.size(), 3u);
}

TEST(Refacet, CylinderAtSixtyFourStaysClosed) {
  const auto cyl = make_cylinder({.segments = 24, .radius = 0.5, .height = 1.0});
  auto r = export_triangles_with_faces(cyl, 64);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->positions.size() / 9, 64u * 2 + 62u * 2);
  EXPECT_EQ(r->faces.size(), r->positions.size() / 9);
  EXPECT_TRUE(soup_is_closed(r->positions));
  EXPECT_NEAR(soup_volume(r->positions), prism_volume(64, 0.5, 1.0), 1e-12);
  // Band triangles all carry the first wall face.
  const auto walls = wall_faces(cyl);
  for (std::size_t t = 0; t < 128; ++t) EXPECT_EQ(r->faces[t], walls[0]);
}

TEST(Refacet, SegmentCountsClampAndZeroKeepsFacets) {
  const auto cyl = make_cylinder({.segments = 24});
  auto flat = export_triangles(cyl, 0);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->size() / 9, 24u * 2 + 22u * 2);
  EXPECT_TRUE(soup_is_closed(*flat));
  auto eight = export_triangles(cyl, 8);
  for (std::uint32_t n : {1u, 5u, 7u}) EXPECT_EQ(*export_triangles(cyl, n), *eight) << n;
  EXPECT_EQ(*export_triangles(cyl, 600), *export_triangles(cyl, 512));
  EXPECT_EQ(eight->size() / 9, 8u * 2 + 6u * 2);
  EXPECT_TRUE(soup_is_closed(*export_triangles(cyl, 512)));
}

TEST(Refacet, OpenObjectIsTriangulatedFlat) {
  auto cyl = make_cylinder({.segments = 12});
  cyl.watertight = kernel::WatertightState::Open;
  EXPECT_EQ(*export_triangles(cyl, 64), *export_triangles(cyl, 0));
}

TEST(Refacet, ChordOnTheCapPinsItsCorners) {
  const auto cyl = make_cylinder({.segments = 24, .split_top = true});
  auto r = export_triangles(cyl, 64);
  ASSERT_TRUE(r);
  EXPECT_TRUE(soup_is_closed(*r));
  // The chord's ends keep their exact positions: (0.5, 0, 1) and (−0.5, 0, 1) appear.
  bool found_a = false, found_b = false;
  for (std::size_t k = 0; k + 3 <= r->size(); k += 3) {
    found_a |= (*r)[k] == 0.5 && (*r)[k + 1] == 0.0 && (*r)[k + 2] == 1.0;
    found_b |= (*r)[k] == 0.5 * std::cos(std::numbers::pi) && (*r)[k + 1] == 0.5 * std::sin(std::numbers::pi) &&
               (*r)[k + 2] == 1.0;
  }
  EXPECT_TRUE(found_a);
  EXPECT_TRUE(found_b);
  // Two pinned corners half a turn apart: 32 steps each side at 64 per turn.
  EXPECT_NEAR(soup_volume(*r), prism_volume(64, 0.5, 1.0), 1e-12);
}

TEST(Refacet, StackedWallRefacetsAsOne) {
  const auto cyl = make_cylinder({.segments = 24, .rows = 3});
  auto r = export_triangles(cyl, 32);
  ASSERT_TRUE(r);
  EXPECT_TRUE(soup_is_closed(*r));
  EXPECT_EQ(r->size() / 9, 32u * 2 + 30u * 2);
}

TEST(Refacet, BoxIsUnchangedByBanding) {
  const auto box = make_box();
  auto a = export_triangles(box, 64);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size() / 9, 12u);
  EXPECT_EQ(*a, *export_triangles(box, 0));
  EXPECT_NEAR(soup_volume(*a), 1.0, 1e-12);
}

TEST(Refacet, TooFewVerticesNamesTheFace) {
  // A face whose outer loop has two points cannot come from the builders; the error text is
  // checked on the error value itself.
  const TessellateError e{TessellateError::Kind::TooFewVertices, kernel::FaceId{3, 1}};
  EXPECT_EQ(e.message(), "face FaceId(3v1) has fewer than 3 vertices");
  const TessellateError h{TessellateError::Kind::UnbridgeableHole, kernel::FaceId{1, 1}};
  EXPECT_EQ(h.message(), "face FaceId(1v1) has a hole that cannot be bridged");
  EXPECT_EQ(error_name(h), "UnbridgeableHole");
}

// Small fine circles: the caps of these cylinders used to lose triangles (every vertex counted as
// near a diagonal or reflex at this scale), and the smallest took minutes in the fallback.
TEST(Refacet, SmallFineCylindersExportEveryFacet) {
  struct Case {
    double radius;
    int segments;
  };
  const Case cases[] = {{1e-6, 256},  {1e-6, 1024}, {5e-6, 1024}, {1e-5, 256},
                        {1e-5, 1024}, {1e-4, 1024}, {1e-3, 256},  {1e-3, 1024}};
  for (const Case& c : cases) {
    const auto cyl =
        make_cylinder({.segments = c.segments, .radius = c.radius, .height = 0.01, .centre = {0.37, -0.21, 0}});
    auto flat = export_triangles(cyl, 0);
    ASSERT_TRUE(flat);
    const auto n = static_cast<std::size_t>(c.segments);
    EXPECT_EQ(flat->size() / 9, 4 * n - 4) << c.radius << " " << c.segments;
    EXPECT_TRUE(soup_is_closed(*flat)) << c.radius << " " << c.segments;
    // Loose: the soup's volume sums products of coordinates far larger than the radius.
    const double volume = prism_volume(c.segments, c.radius, 0.01);
    EXPECT_NEAR(soup_volume(*flat), volume, 1e-3 * volume) << c.radius << " " << c.segments;
  }
}

// A plate drilled with faceted cylinders: every rim is spliced into the plate's faces at the
// export step, whether the holes' boxes stay apart or overlap without the rims crossing.
TEST(Refacet, DrilledPlateSplicesEveryRim) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> centres;
  };
  std::vector<std::pair<double, double>> grid;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) grid.emplace_back(1.0 + 2.0 * i, 1.0 + 2.0 * j);
  const Case cases[] = {
      {"nine apart", grid},
      {"boxes overlap, rims apart", {{2.0, 2.0}, {2.75, 2.75}, {3.5, 2.0}}},
  };
  for (const Case& c : cases) {
    kernel::Object plate = make_box({0, 0, 0}, {6, 6, 1});
    for (const auto& [x, y] : c.centres) {
      const auto cyl = make_cylinder({.segments = 24, .radius = 0.5, .height = 3, .centre = {x, y, -1}});
      auto cut = kernel::boolean::execute(kernel::boolean::kSubtract, plate, cyl, kernel::Transform::identity());
      ASSERT_TRUE(cut) << c.name;
      plate = std::move(*cut);
    }
    auto r = export_triangles(plate, 64);
    ASSERT_TRUE(r) << c.name;
    EXPECT_TRUE(soup_is_closed(*r)) << c.name;
    const double holes = static_cast<double>(c.centres.size()) * prism_volume(64, 0.5, 1.0);
    EXPECT_NEAR(soup_volume(*r), 36.0 - holes, 1e-9) << c.name;
  }
}

}  // namespace
}  // namespace zuv::tessellate::refacet
