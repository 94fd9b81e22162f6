// Convex rings take a shortcut through the ear test: the clipper must give exactly the triangles,
// in the same order, that it gave before the shortcut, on convex rings and on every shape that
// comes close to one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tessellate/ear_clip.hpp"
#include "tessellate/ear_clip_reference.hpp"
#include "tessellate/polygon.hpp"
#include "tessellate/polygon_gen.hpp"

namespace zuv::tessellate {
namespace {

using testing::uv_vertex;

std::vector<RingVertex> regular(int sides, double cu, double cv, double r, double turn) {
  std::vector<RingVertex> ring;
  for (int i = 0; i < sides; ++i) {
    const double a = turn + 2.0 * M_PI * i / sides;
    ring.push_back(uv_vertex(cu + r * std::cos(a), cv + r * std::sin(a)));
  }
  return ring;
}

/// Points at random angles on an ellipse: convex, with uneven sides and some nearly straight runs.
std::vector<RingVertex> ellipse(std::mt19937_64& rng, int sides, double ru, double rv) {
  std::uniform_real_distribution<double> unit(0.0, 2.0 * M_PI);
  std::vector<double> angles(static_cast<std::size_t>(sides));
  for (double& a : angles) a = unit(rng);
  std::sort(angles.begin(), angles.end());
  std::vector<RingVertex> ring;
  for (double a : angles) ring.push_back(uv_vertex(ru * std::cos(a), rv * std::sin(a)));
  return ring;
}

/// A half disc whose straight side carries `run` points bowed out by `bow` (0: exactly straight),
/// so the corners along it are convex by less than the clipper's slacks or not at all.
std::vector<RingVertex> bowed_half_disc(int arc, int run, double bow) {
  std::vector<RingVertex> ring;
  for (int i = 0; i <= arc; ++i) {
    const double a = M_PI * i / arc;
    ring.push_back(uv_vertex(std::cos(a), std::sin(a)));
  }
  for (int i = 1; i < run; ++i) {
    const double t = -1.0 + 2.0 * i / run;
    ring.push_back(uv_vertex(t, -bow * (1.0 - t * t)));
  }
  return ring;
}

void expect_as_before(const std::vector<RingVertex>& ring, const std::string& name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(ear_clip(ring), reference::ear_clip_before(ring));
  // Started a third of the way round, the ears fan from another corner.
  std::vector<RingVertex> turned(ring.begin() + static_cast<std::ptrdiff_t>(ring.size() / 3), ring.end());
  turned.insert(turned.end(), ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(ring.size() / 3));
  EXPECT_EQ(ear_clip(turned), reference::ear_clip_before(turned)) << "turned";
  // Turned clockwise, a ring has no ears and spends the whole diagonal search: small ones only.
  if (ring.size() > 64) return;
  std::vector<RingVertex> reversed(ring.rbegin(), ring.rend());
  EXPECT_EQ(ear_clip(reversed), reference::ear_clip_before(reversed));
}

TEST(EarClipConvex, RegularRingsAtEveryScale) {
  struct Place {
    double cu, cv, r;
  };
  const Place places[] = {{0, 0, 1},      {0, 0, 1e-6}, {0, 0, 1e-4},      {0.3, -0.2, 7e-3},
                          {1e9, -3e8, 2}, {0, 0, 1e7},  {-4e5, 4e5, 1e-3}, {1e15, 1e15, 1e3}};
  for (int sides : {3, 4, 5, 8, 15, 16, 17, 31, 64, 100, 511, 1024}) {
    for (const Place& p : places) {
      for (double turn : {0.0, 0.1, M_PI / 4}) {
        expect_as_before(regular(sides, p.cu, p.cv, p.r, turn),
                         std::to_string(sides) + " sides r " + std::to_string(p.r) + " at " + std::to_string(p.cu));
      }
    }
  }
  expect_as_before(regular(4096, 0, 0, 1, 0), "4096 sides");
  expect_as_before(regular(4096, 1e9, -3e8, 2, 0.1), "4096 sides far out");
}

TEST(EarClipConvex, UnevenAndNearlyStraightRings) {
  std::mt19937_64 rng(7);
  for (int sides : {6, 20, 200, 1500}) {
    for (double squash : {1.0, 1e-3, 1e-7, 1e-10, 1e-11, 1e-12, 1e-14}) {
      expect_as_before(ellipse(rng, sides, 1.0, squash), "ellipse " + std::to_string(sides));
    }
  }
  for (int run : {2, 16, 300}) {
    for (double bow : {0.0, 1e-15, 1e-12, 1e-10, 1e-9, 1e-6, 1e-3}) {
      expect_as_before(bowed_half_disc(64, run, bow), "half disc run " + std::to_string(run));
    }
  }
  // A circle traced twice winds twice: every corner turns left, yet it is not convex.
  auto twice = regular(40, 0, 0, 1, 0);
  const auto again = twice;
  twice.insert(twice.end(), again.begin(), again.end());
  expect_as_before(twice, "circle traced twice");
  // A pentagram turns left at every point and winds twice.
  std::vector<RingVertex> star;
  for (int i = 0; i < 5; ++i) star.push_back(uv_vertex(std::cos(4 * M_PI * i / 5), std::sin(4 * M_PI * i / 5)));
  expect_as_before(star, "pentagram");
}

TEST(EarClipConvex, StarsAndHoledDiscs) {
  std::mt19937_64 rng(11);
  for (int sides : {3, 7, 16, 64, 500, 2048}) {
    for (double spread : {0.0, 1e-9, 0.05, 0.6}) {
      expect_as_before(testing::star_ring(rng, 0.0, 0.0, 1.0 - spread, 1.0, sides, false),
                       "star " + std::to_string(sides));
    }
  }
  for (int sides : {16, 128, 1024}) {
    std::vector<RingVertex> hole = regular(sides / 2, 0.2, 0.1, 0.3, 0.05);
    std::reverse(hole.begin(), hole.end());
    const auto merged = bridge_holes(regular(sides, 0, 0, 1, 0), {hole});
    ASSERT_TRUE(merged);
    expect_as_before(*merged, "disc with a hole " + std::to_string(sides));
  }
}

// One working memory serves ring after ring: whatever a ring leaves in it (waiting ears,
// witnesses, split sub-rings, larger buffers) must not change the next ring's triangles.
TEST(EarClipScratchReuse, EveryRingAsIfClippedAlone) {
  std::mt19937_64 rng(5);
  std::vector<std::vector<RingVertex>> rings;
  rings.push_back(testing::star_ring(rng, 0.0, 0.0, 0.3, 1.0, 400, false));
  rings.push_back(regular(4, 0, 0, 1, 0.3));
  rings.push_back(testing::star_ring(rng, 0.0, 0.0, 0.5, 1.0, 24, true));  // no ears: splits
  rings.push_back(regular(3, 0, 0, 1, 0));
  std::vector<RingVertex> hole = regular(40, 0.2, 0.1, 0.3, 0.05);
  std::reverse(hole.begin(), hole.end());
  rings.push_back(*bridge_holes(regular(90, 0, 0, 1, 0), {hole}));
  rings.push_back(bowed_half_disc(30, 12, 0.0));
  rings.push_back(testing::star_ring(rng, 0.0, 0.0, 0.9, 1.0, 17, false));
  rings.push_back({uv_vertex(0, 0), uv_vertex(1, 0)});
  rings.push_back(regular(512, 0, 0, 1, 0));
  rings.push_back(regular(5, 0, 0, 1, 0));
  EarClipScratch scratch;
  std::vector<Triangle> out{{7, 7, 7}};
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < rings.size(); ++i) {
      ear_clip(rings[i], scratch, out);
      EXPECT_EQ(out, ear_clip(rings[i])) << "ring " << i << ", pass " << pass;
    }
  }
}

}  // namespace
}  // namespace zuv::tessellate
