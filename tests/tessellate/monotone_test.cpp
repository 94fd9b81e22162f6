// The sweep triangulation on its own, and as the way out of rings that ear clipping cannot close.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "tessellate/ear_clip.hpp"
#include "tessellate/monotone.hpp"
#include "tessellate/polygon.hpp"
#include "tessellate/polygon_gen.hpp"

namespace zuv::tessellate {
namespace {

using testing::uv_vertex;

double shoelace_area(std::span<const RingVertex> r) {
  double a = 0.0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const RingVertex &p = r[i], &q = r[(i + 1) % r.size()];
    a += (p.u - r[0].u) * (q.v - r[0].v) - (q.u - r[0].u) * (p.v - r[0].v);
  }
  return a * 0.5;
}

/// Even-odd containment of (u, v) in ring r.
bool encloses(std::span<const RingVertex> r, double u, double v) {
  bool in = false;
  for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
    if ((r[i].v > v) != (r[j].v > v) && u < r[i].u + (v - r[i].v) * (r[j].u - r[i].u) / (r[j].v - r[i].v)) in = !in;
  }
  return in;
}

/// n − 2 triangles, each counter-clockwise with positive area, covering the ring's area.
void expect_closes(std::span<const RingVertex> r, const std::vector<Triangle>& tris, double rel = 1e-9) {
  ASSERT_EQ(tris.size(), r.size() - 2);
  double got = 0.0;
  for (const Triangle& t : tris) {
    const double a = signed_area(r[t[0]], r[t[1]], r[t[2]]);
    ASSERT_GT(a, 0.0);
    got += a;
  }
  const double want = shoelace_area(r);
  EXPECT_NEAR(got, want, std::fabs(want) * rel);
}

std::vector<Triangle> sweep_all(std::span<const RingVertex> r) {
  std::vector<std::uint32_t> idx(r.size());
  for (std::uint32_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::vector<Triangle> out;
  monotone_triangulate(r, idx, out);
  return out;
}

/// A zigzag corridor `gap` wide: its lower side rises and falls by half a step at each of
/// `steps` steps over one metre, the upper side follows it `gap` above.
std::vector<RingVertex> zigzag_corridor(int steps, double gap) {
  std::vector<RingVertex> r;
  for (int i = 0; i <= steps; ++i) r.push_back(uv_vertex(1.0 * i / steps, (i % 2) * 0.5 / steps));
  for (int i = steps; i >= 0; --i) r.push_back(uv_vertex(1.0 * i / steps, (i % 2) * 0.5 / steps + gap));
  return r;
}

/// A comb of `teeth` spikes hanging from the top of a box, each `gap` wide at the top and
/// reaching `gap` above the bottom.
std::vector<RingVertex> hanging_comb(int teeth, double gap) {
  std::vector<RingVertex> r{uv_vertex(0, 0), uv_vertex(teeth, 0), uv_vertex(teeth, 1)};
  for (int i = teeth - 1; i >= 0; --i) {
    r.push_back(uv_vertex(i + 0.5 + gap, 1));
    r.push_back(uv_vertex(i + 0.5, gap));
    r.push_back(uv_vertex(i + 0.5 - gap, 1));
  }
  return r;
}

TEST(MonotoneSweep, ClosesSimpleRings) {
  std::mt19937_64 rng(7);
  std::vector<std::vector<RingVertex>> rings;
  for (int n : {3, 4, 5, 17, 100, 2000}) rings.push_back(testing::star_ring(rng, 0.3, -2.0, 0.1, 1.0, n, false));
  // Far from the origin, where only differences keep their digits.
  rings.push_back(testing::star_ring(rng, 5e6, 5e6, 1e-4, 1e-3, 300, false));
  // Bridged holes: the ring passes each bridge twice, through coincident points.
  for (std::uint64_t seed : {3u, 4u}) {
    const auto face = testing::holed_face(seed, 6, 30, 9);
    const auto merged = *bridge_holes(face.outer, face.holes);
    const auto tris = sweep_all(merged);
    double got = 0.0, want = shoelace_area(face.outer);
    for (const auto& h : face.holes) want += shoelace_area(h);
    for (const Triangle& t : tris) {
      const RingVertex &a = merged[t[0]], &b = merged[t[1]], &c = merged[t[2]];
      got += signed_area(a, b, c);
      const double cu = (a.u + b.u + c.u) / 3, cv = (a.v + b.v + c.v) / 3;
      ASSERT_TRUE(encloses(face.outer, cu, cv));
      for (const auto& h : face.holes) ASSERT_FALSE(encloses(h, cu, cv));
    }
    EXPECT_NEAR(got, want, want * 1e-9);
  }
  rings.push_back(hanging_comb(50, 1e-3));
  rings.push_back(zigzag_corridor(500, 1e-3));
  // Level runs: a staircase with horizontal treads.
  std::vector<RingVertex> stairs{uv_vertex(0, 0), uv_vertex(10, 0)};
  for (int i = 10; i > 0; --i) {
    stairs.push_back(uv_vertex(i, i));
    stairs.push_back(uv_vertex(i - 1, i));
  }
  rings.push_back(stairs);
  for (std::size_t i = 0; i < rings.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "ring " << i << " of " << rings[i].size());
    expect_closes(rings[i], sweep_all(rings[i]));
  }
}

TEST(MonotoneSweep, SelfCrossingAndPinchedRingsFinish) {
  // A pentagram and a figure eight (no triangulation exists) and a ring through bridged holes:
  // the sweep must still end cleanly with only positive triangles.
  std::vector<RingVertex> star;
  for (int i = 0; i < 5; ++i) {
    const double a = 2 * M_PI * ((2 * i) % 5) / 5;
    star.push_back(uv_vertex(std::cos(a), std::sin(a)));
  }
  const std::vector<RingVertex> eight{uv_vertex(0, 0), uv_vertex(1, 1), uv_vertex(2, 0),
                                      uv_vertex(2, 1), uv_vertex(1, 0), uv_vertex(0, 1)};
  const auto face = testing::holed_face(3, 6, 30, 9);
  const auto bridged = *bridge_holes(face.outer, face.holes);
  for (const auto& r : {star, eight, bridged}) {
    const auto tris = sweep_all(r);
    EXPECT_LE(tris.size(), r.size() - 2);
    for (const Triangle& t : tris) EXPECT_GT(signed_area(r[t[0]], r[t[1]], r[t[2]]), 0.0);
  }
}

// Rings narrower than the clipper's on-segment slack: ears taken under the tolerances once left
// the last corner uncovered (one facet short, area missing). Wider rings keep the ears.
TEST(EarClip, RingsNarrowerThanTheSlackAreClosed) {
  struct Case {
    int steps;
    double gap;
  };
  const Case cases[] = {{2000, 1e-6}, {2000, 1e-12}, {2000, 1e-13}, {20000, 1e-14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.steps << " steps, gap " << c.gap);
    const auto r = zigzag_corridor(c.steps, c.gap);
    // Rounding of areas about 1e-4 m long and 1e-14 m high: a relative error of 1e-7 is honest.
    expect_closes(r, ear_clip(r), 1e-6);
  }
}

}  // namespace
}  // namespace zuv::tessellate
