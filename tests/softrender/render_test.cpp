// The rasterizer: colours and shading, the id buffer, the item limit, depth between items, edge
// lines (including ones whose ends project absurdly far) and thread-independent output.
#include <array>
#include <chrono>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "softrender/render.hpp"
#include "tessellate/solids.hpp"

namespace zuv::softrender {
namespace {

using Rgb = std::array<float, 3>;

/// A square in the plane y = `y`, x and z in [−half, half] (two triangles), with one normal and
/// one colour for all corners, and the hard edge lines given.
tessellate::RenderMesh square(float y, float half, Rgb colour, std::array<float, 3> normal,
                              std::vector<float> edges = {}) {
  tessellate::RenderMesh m;
  m.positions = {-half, y, -half, half, y, -half, half, y, half, -half, y, half};
  for (int i = 0; i < 4; ++i) {
    m.normals.insert(m.normals.end(), normal.begin(), normal.end());
    m.colors.insert(m.colors.end(), colour.begin(), colour.end());
  }
  m.indices = {0, 1, 2, 0, 2, 3};
  m.edges = std::move(edges);
  return m;
}

/// Front view: eye on −y looking at the origin, z up.
Camera front(double distance = 10.0) { return Camera{Perspective{35.0}, {0, -distance, 0}, {0, 0, 0}, {0, 0, 1}}; }

std::array<std::uint8_t, 4> pixel(const Rendered& r, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * r.width + x) * 4;
  return {r.rgba[i], r.rgba[i + 1], r.rgba[i + 2], r.rgba[i + 3]};
}

std::uint16_t id_at(const Rendered& r, std::uint32_t x, std::uint32_t y) {
  return r.id_buffer[std::size_t{y} * r.width + x];
}

bool background_only(const Rendered& r) {
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x)
      if (pixel(r, x, y) != kBackground || id_at(r, x, y) != 0) return false;
  return true;
}

TEST(Render, NoItemsGiveTheBackground) {
  auto r = render({}, front(), 8, 6);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rgba.size(), 8u * 6 * 4);
  EXPECT_TRUE(background_only(*r));
  EXPECT_TRUE(r->item_ids.empty());
}

TEST(Render, AtMost65535Items) {
  const tessellate::RenderMesh empty;
  std::vector<RenderItem> items(65535, RenderItem{&empty, {}, 7});
  auto r = render(items, front(), 4, 4);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->item_ids.size(), 65535u);
  items.push_back(items.back());
  EXPECT_FALSE(render(items, front(), 4, 4));
}

TEST(Render, FlatShadeFromTheFirstCornerNormal) {
  struct Case {
    const char* name;
    std::array<float, 3> normal;
    std::array<std::uint8_t, 4> expected;
  };
  // Colour (1, 0.5, 0.2): head-on and from behind full strength, edge-on at 35 percent.
  const Case cases[] = {{"facing the eye", {0, -1, 0}, {255, 127, 51, 255}},
                        {"facing away", {0, 1, 0}, {255, 127, 51, 255}},
                        {"edge-on", {1, 0, 0}, {89, 44, 17, 255}}};
  for (const Case& c : cases) {
    const auto mesh = square(0, 1, {1.0f, 0.5f, 0.2f}, c.normal);
    const RenderItem item{&mesh, {}, 42};
    auto r = render({&item, 1}, front(), 32, 32);
    ASSERT_TRUE(r);
    EXPECT_EQ(pixel(*r, 16, 16), c.expected) << c.name;
    EXPECT_EQ(id_at(*r, 16, 16), 1) << c.name;
    EXPECT_EQ(pixel(*r, 0, 0), kBackground) << c.name;
    EXPECT_EQ(id_at(*r, 0, 0), 0) << c.name;
    EXPECT_EQ(r->item_ids, std::vector<std::uint64_t>{42});
  }
}

TEST(Render, CoverageIsThePixelCentreTestForEveryPixel) {
  // Random triangles, slivers and ones reaching far outside: a pixel is covered exactly when the
  // three edge functions at its centre, in 32-bit floats, share the sign of the doubled area.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> near(-40.0f, 40.0f), far(-5e4f, 5e4f);
  const Camera cam{Parallel{24.0}, {0, -10, 0}, {0, 0, 0}, {0, 0, 1}};
  const Frame frame = Frame::of(cam, 64, 48);
  for (int n = 0; n < 300; ++n) {
    tessellate::RenderMesh m;
    for (int corner = 0; corner < 3; ++corner) {
      const bool wide = n % 5 == 0 && corner == 0;
      m.positions.insert(m.positions.end(), {wide ? far(rng) : near(rng), 0.0f, wide ? far(rng) : near(rng)});
      m.normals.insert(m.normals.end(), {0, -1, 0});
      m.colors.insert(m.colors.end(), {1, 1, 1});
    }
    if (n % 7 == 0) m.positions[8] = m.positions[2] + 0.01f;  // a sliver
    m.indices = {0, 1, 2};
    const RenderItem item{&m, {}, 1};
    auto r = render({&item, 1}, cam, 64, 48);
    ASSERT_TRUE(r);
    std::array<Projected, 3> v;
    for (int c = 0; c < 3; ++c)
      v[c] = *frame.project({m.positions[3 * c], m.positions[3 * c + 1], m.positions[3 * c + 2]});
    const auto [a, b, c] = v;
    const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    for (std::uint32_t y = 0; y < 48; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        const float e0 = (b.x - px) * (c.y - py) - (b.y - py) * (c.x - px);
        const float e1 = (c.x - px) * (a.y - py) - (c.y - py) * (a.x - px);
        const float e2 = (a.x - px) * (b.y - py) - (a.y - py) * (b.x - px);
        const bool inside = std::fabs(area) >= 1e-12f && e0 / area >= 0 && e1 / area >= 0 && e2 / area >= 0;
        ASSERT_EQ(id_at(*r, x, y) == 1, inside) << "triangle " << n << " pixel " << x << "," << y;
      }
    }
  }
}

TEST(Render, BothWindingsDrawTheSamePixels) {
  auto mesh = square(0, 1, {0.2f, 0.4f, 0.6f}, {0, -1, 0});
  const RenderItem item{&mesh, {}, 1};
  auto a = render({&item, 1}, front(), 40, 30);
  mesh.indices = {0, 2, 1, 0, 3, 2};
  auto b = render({&item, 1}, front(), 40, 30);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->rgba, b->rgba);
  EXPECT_EQ(a->id_buffer, b->id_buffer);
}

TEST(Render, TransformPlacesTheItem) {
  const auto mesh = square(0, 0.5f, {1, 1, 1}, {0, -1, 0});
  // Moved 2 m to the right: the left half of the image stays empty.
  const RenderItem item{&mesh, kernel::Transform::translation({2, 0, 0}), 1};
  auto r = render({&item, 1}, front(), 64, 64);
  ASSERT_TRUE(r);
  EXPECT_EQ(id_at(*r, 16, 32), 0);
  EXPECT_EQ(id_at(*r, 52, 32), 1);
}

TEST(Render, CornerBehindThePerspectiveEyeDropsTheTriangle) {
  // The camera sits inside: the square spans y from the eye's back to its front.
  tessellate::RenderMesh m = square(0, 1, {1, 0, 0}, {0, 0, 1});
  m.positions = {-1, -1, -0.1f, 1, -1, -0.1f, 1, 5, -0.1f, -1, 5, -0.1f};
  const RenderItem item{&m, {}, 1};
  auto r = render({&item, 1}, Camera{Perspective{35.0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 16, 16);
  ASSERT_TRUE(r);
  EXPECT_TRUE(background_only(*r));
}

TEST(Render, EdgeOnItsFaceShowsAndANearerItemHidesIt) {
  // A horizontal edge across the big square at z = 0; a small square in front covers its middle.
  const auto back = square(0, 1, {1, 1, 1}, {0, -1, 0}, {-1, 0, 0, 1, 0, 0});
  const auto near = square(-1, 0.2f, {0, 0, 1}, {0, -1, 0});
  const RenderItem items[] = {{&back, {}, 10}, {&near, {}, 20}};
  auto r = render(items, front(), 64, 64);
  ASSERT_TRUE(r);
  const std::uint32_t row = 32;  // the edge projects onto y = 32 exactly
  EXPECT_EQ(pixel(*r, 24, row), kEdgeColour);
  EXPECT_EQ(id_at(*r, 24, row), 1);  // edge pixels keep the face's id
  EXPECT_EQ(pixel(*r, 32, row), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(id_at(*r, 32, row), 2);
  EXPECT_EQ(r->item_ids, (std::vector<std::uint64_t>{10, 20}));
}

TEST(Render, ZeroParallelHalfHeightMagnifiesWithoutFailing) {
  const auto mesh = square(0, 1, {0, 1, 0}, {0, -1, 0}, {-1, 0, 0, 1, 0, 0});
  const RenderItem item{&mesh, {}, 1};
  auto r = render({&item, 1}, Camera{Parallel{0.0}, {0, -10, 0}, {0, 0, 0}, {0, 0, 1}}, 16, 16);
  ASSERT_TRUE(r);
  EXPECT_EQ(pixel(*r, 3, 3), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

TEST(Render, EdgesProjectingFarOutsideAreClippedNotStepped) {
  // Ends a hair in front of the eye plane, or magnified a billion times, project billions of
  // pixels away; the visible part is still drawn and the call returns at once.
  struct Case {
    const char* name;
    Camera camera;
    std::vector<float> edge;
  };
  const Case cases[] = {
      {"perspective, end just in front of the eye",
       Camera{Perspective{35.0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       {0.5f, 2e-9f, 0.0f, 0.0f, 5.0f, 0.0f}},
      {"perspective, end at the near distance",
       Camera{Perspective{35.0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       {3.0f, 1e-6f, 0.0f, 0.0f, 5.0f, 0.0f}},
      {"parallel, half-height zero",
       Camera{Parallel{0.0}, {0, -10, 0}, {0, 0, 0}, {0, 0, 1}},
       {-1e3f, 0.0f, 0.0f, 1e3f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    tessellate::RenderMesh m;
    m.edges = c.edge;
    const RenderItem item{&m, {}, 1};
    const auto start = std::chrono::steady_clock::now();
    auto r = render({&item, 1}, c.camera, 64, 64);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << c.name;
    EXPECT_LT(took, std::chrono::seconds(2)) << c.name;
    std::size_t drawn = 0;
    for (std::uint32_t y = 0; y < 64; ++y)
      for (std::uint32_t x = 0; x < 64; ++x) drawn += pixel(*r, x, y) == kEdgeColour;
    EXPECT_GE(drawn, 20u) << c.name;
  }
}

TEST(Render, NonFiniteGeometryDrawsNothingAndDoesNotFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const auto mesh = square(0, 1, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0, 1, 0, 0});
  for (double bad : {nan, inf}) {
    for (const Camera& cam : {front(), Camera{Parallel{1.0}, {0, -10, 0}, {0, 0, 0}, {0, 0, 1}}}) {
      const RenderItem item{&mesh, kernel::Transform::translation({bad, 0, 0}), 1};
      auto r = render({&item, 1}, cam, 16, 16);
      ASSERT_TRUE(r);
      EXPECT_TRUE(background_only(*r));
    }
  }
}

TEST(Render, ThreadCountDoesNotChangeTheImage) {
  std::vector<tessellate::RenderMesh> meshes;
  tessellate::testing::CylinderSpec shape;
  shape.segments = 48;
  const auto cyl = tessellate::tessellate(tessellate::testing::make_cylinder(shape), tessellate::MaterialLookup{});
  const auto box = tessellate::tessellate(tessellate::testing::make_box(), tessellate::MaterialLookup{});
  ASSERT_TRUE(cyl && box);
  std::vector<RenderItem> items;
  for (int i = 0; i < 30; ++i)
    items.push_back({i % 2 ? &*cyl : &*box, kernel::Transform::translation({0.7 * (i % 6), 0.9 * (i / 6), 0.1 * i}),
                     static_cast<std::uint64_t>(i)});
  const Camera cam{Perspective{35.0}, {-3, -4, 5}, {2, 2, 0.5}, {0, 0, 1}};
  auto one = render(items, cam, 203, 150, 1);
  auto many = render(items, cam, 203, 150, 5);
  ASSERT_TRUE(one && many);
  EXPECT_EQ(one->rgba, many->rgba);
  EXPECT_EQ(one->id_buffer, many->id_buffer);
  EXPECT_NE(one->rgba, render({}, cam, 203, 150)->rgba);
}

// Items with world boxes are culled per camera; the image and the id buffer must be the bytes the
// unculled render gives, for tiles that cut through items, tiles that miss everything and
// perspective views with items beside and behind the eye.
TEST(Render, CullingByWorldBoxKeepsTheImage) {
  tessellate::testing::CylinderSpec shape;
  shape.segments = 40;
  const auto cyl = tessellate::tessellate(tessellate::testing::make_cylinder(shape), tessellate::MaterialLookup{});
  const auto box = tessellate::tessellate(tessellate::testing::make_box(), tessellate::MaterialLookup{});
  ASSERT_TRUE(cyl && box);
  std::vector<RenderItem> items;
  std::vector<kernel::Aabb3> boxes;
  for (int i = 0; i < 64; ++i) {
    const auto& mesh = i % 3 ? *cyl : *box;
    const auto tf = kernel::Transform::translation({1.5 * (i % 8), 1.5 * (i / 8), 0.05 * (i % 5)});
    items.push_back({&mesh, tf, static_cast<std::uint64_t>(i)});
    boxes.push_back(placed_box(mesh, tf));
  }
  struct Case {
    const char* name;
    Camera camera;
  };
  const Case cases[] = {
      {"tile through items", {Parallel{1.3}, {3.1, 4.4, 20}, {3.1, 4.4, 0}, {0, 1, 0}}},
      {"tile at the grid's corner", {Parallel{0.9}, {-0.6, -0.7, 20}, {-0.6, -0.7, 0}, {0, 1, 0}}},
      {"tile beside the grid", {Parallel{1.0}, {30, 3, 20}, {30, 3, 0}, {0, 1, 0}}},
      {"oblique parallel", {Parallel{2.0}, {-4, -6, 9}, {5, 5, 0}, {0, 0, 1}}},
      {"perspective inside the grid", {Perspective{60.0}, {5, 5, 0.5}, {9, 9, 0.3}, {0, 0, 1}}},
      {"perspective from outside", {Perspective{35.0}, {-3, -4, 5}, {2, 2, 0.5}, {0, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = render(items, c.camera, 180, 130);
    const auto b = render_culled(items, boxes, c.camera, 180, 130);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->rgba, b->rgba);
    EXPECT_EQ(a->id_buffer, b->id_buffer);
    EXPECT_EQ(a->item_ids, b->item_ids);
  }
  // The boxes do cull: a tile that cuts through a few items sees only those.
  const Frame tile = Frame::of(cases[0].camera, 180, 130);
  std::size_t seen = 0;
  for (const kernel::Aabb3& b : boxes) seen += may_see(tile, b) ? 1 : 0;
  EXPECT_GT(seen, 0u);
  EXPECT_LT(seen, 16u);
}

}  // namespace
}  // namespace zuv::softrender
