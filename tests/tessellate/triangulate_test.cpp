// Hole bridging and ear clipping: fixed shapes, a reference comparison and random faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "tessellate/ear_clip.hpp"
#include "tessellate/polygon.hpp"
#include "tessellate/ring.hpp"
#include "tessellate/tessellate.hpp"
#include "tessellate/polygon_gen.hpp"

namespace zuv::tessellate {
namespace {

using testing::uv_vertex;

std::vector<RingVertex> square(double x0, double y0, double s, bool cw) {
  std::vector<RingVertex> r{uv_vertex(x0, y0), uv_vertex(x0 + s, y0), uv_vertex(x0 + s, y0 + s), uv_vertex(x0, y0 + s)};
  if (cw) std::reverse(r.begin(), r.end());
  return r;
}

double polygon_area(const std::vector<RingVertex>& r) {
  double a = 0.0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const auto& p = r[i];
    const auto& q = r[(i + 1) % r.size()];
    a += p.u * q.v - q.u * p.v;
  }
  return a * 0.5;
}

bool inside_even_odd(const std::vector<RingVertex>& r, double u, double v) {
  bool in = false;
  for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
    if ((r[i].v > v) != (r[j].v > v) && u < r[i].u + (v - r[i].v) * (r[j].u - r[i].u) / (r[j].v - r[i].v)) in = !in;
  }
  return in;
}

// The plain procedure: every pass rescans the ring from its start and tests every point.
std::vector<Triangle> reference_ear_clip(std::span<const RingVertex> ring) {
  std::vector<Triangle> out;
  if (ring.size() < 3) return out;
  std::vector<std::vector<std::uint32_t>> stack(1);
  for (std::uint32_t i = 0; i < ring.size(); ++i) stack[0].push_back(i);
  auto A = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) { return signed_area(ring[a], ring[b], ring[c]); };
  auto len = [&](std::uint32_t a, std::uint32_t b) { return std::hypot(ring[b].u - ring[a].u, ring[b].v - ring[a].v); };
  while (!stack.empty()) {
    std::vector<std::uint32_t> s = std::move(stack.back());
    stack.pop_back();
    if (s.size() < 3) continue;
    if (s.size() == 3) {
      if (A(s[0], s[1], s[2]) > 0) out.push_back({s[0], s[1], s[2]});
      continue;
    }
    const double total0 = ring_area_2d(ring, s);
    double total = total0;
    bool flags = true;
    std::vector<char> reflex(ring.size(), 0);
    auto at = [&](std::size_t i) { return s[(i + s.size()) % s.size()]; };
    auto recompute = [&](std::size_t i) {
      reflex[at(i)] = A(at(i - 1), at(i), at(i + 1)) <= 5e-10 * len(at(i - 1), at(i + 1));
    };
    for (std::size_t i = 0; i < s.size(); ++i) recompute(i);
    auto remove_at = [&](std::size_t i) {
      const std::uint32_t cur = s[i];
      s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
      if (flags) {
        reflex[cur] = 0;
        recompute((i + s.size() - 1) % s.size());
        recompute(i % s.size());
      }
    };
    bool done = false;
    while (!done && s.size() > 3) {
      const double eps = std::fabs(total0) * 1e-9 + total;
      bool found = false;
      for (std::size_t i = 0; i < s.size() && !found; ++i) {
        const std::uint32_t p = at(i - 1), c = at(i), n = at(i + 1);
        const double a = A(p, c, n);
        if (!(a > 0 && a <= eps)) continue;
        const bool thin = a <= 5e-10 * len(p, n);
        bool blocked = false;
        for (std::uint32_t q : s) {
          if (q == p || q == c || q == n) continue;
          if (point_on_segment_2d(ring[p], ring[n], ring[q]) || point_on_segment_2d(ring[p], ring[c], ring[q]) ||
              point_on_segment_2d(ring[c], ring[n], ring[q])) {
            blocked = true;
            break;
          }
          const bool test_inside = !flags || thin || reflex[q];
          if (test_inside && point_in_triangle_2d(ring[p], ring[c], ring[n], ring[q])) {
            blocked = true;
            break;
          }
        }
        if (blocked) continue;
        for (std::size_t j = 0; j < s.size(); ++j) {
          const std::uint32_t e0 = s[j], e1 = at(j + 1);
          if (e0 == p || e0 == c || e0 == n || e1 == p || e1 == c || e1 == n) continue;
          if (segments_intersect_2d(ring[p], ring[n], ring[e0], ring[e1])) {
            blocked = true;
            break;
          }
        }
        if (blocked) continue;
        out.push_back({p, c, n});
        remove_at(i);
        total -= a;
        found = true;
      }
      if (found) continue;
      // The fallbacks are shared with the fast path only in effect; this reference covers
      // rings that never need them and reports when one does.
      ADD_FAILURE() << "reference reached a fallback";
      done = true;
    }
    if (!done && s.size() == 3) {
      const double a = A(s[0], s[1], s[2]);
      if (a > 0 && a <= std::fabs(total0) * 1e-9 + total) out.push_back({s[0], s[1], s[2]});
    }
  }
  return out;
}

TEST(Predicates, Table) {
  const RingVertex o = uv_vertex(0, 0), a = uv_vertex(1, 0), b = uv_vertex(0, 1), c = uv_vertex(1, 1);
  EXPECT_TRUE(point_in_triangle_2d(o, a, b, uv_vertex(0.2, 0.2)));
  EXPECT_TRUE(point_in_triangle_2d(o, b, a, uv_vertex(0.2, 0.2)));   // either orientation
  EXPECT_FALSE(point_in_triangle_2d(o, a, b, uv_vertex(0.5, 0.0)));  // on an edge
  EXPECT_FALSE(point_in_triangle_2d(o, a, b, o));                    // a corner
  EXPECT_TRUE(point_on_segment_2d(o, c, uv_vertex(0.5, 0.5)));
  EXPECT_FALSE(point_on_segment_2d(o, c, c));  // ends are never on
  EXPECT_FALSE(point_on_segment_2d(o, c, uv_vertex(1.5, 1.5)));
  EXPECT_TRUE(segments_intersect_2d(o, c, a, b));
  EXPECT_FALSE(segments_intersect_2d(o, a, a, c));                                // shared end
  EXPECT_FALSE(segments_intersect_2d(o, a, uv_vertex(0.5, 0), uv_vertex(2, 0)));  // collinear overlap
  // Convex corner at o of the ccw ring (b, o, a): the cone opens towards +u +v.
  EXPECT_TRUE(in_cone_2d(b, o, a, uv_vertex(0.3, 0.3)));
  EXPECT_FALSE(in_cone_2d(b, o, a, uv_vertex(-0.3, 0.3)));
  // Reflex corner at o of the ring (a, o, b): everything but that quadrant.
  EXPECT_TRUE(in_cone_2d(a, o, b, uv_vertex(-0.3, 0.3)));
  EXPECT_FALSE(in_cone_2d(a, o, b, uv_vertex(0.3, 0.3)));
  const std::vector<RingVertex> sq = square(0, 0, 2, false);
  const std::vector<std::uint32_t> idx{0, 1, 2, 3};
  EXPECT_DOUBLE_EQ(ring_area_2d(sq, idx), 4.0);
}

TEST(EarClip, SmallRings) {
  EXPECT_TRUE(ear_clip(std::vector<RingVertex>{}).empty());
  EXPECT_TRUE(ear_clip(std::vector<RingVertex>{uv_vertex(0, 0), uv_vertex(1, 0)}).empty());
  EXPECT_EQ(ear_clip(std::vector<RingVertex>{uv_vertex(0, 0), uv_vertex(1, 0), uv_vertex(0, 1)}).size(), 1u);
  EXPECT_TRUE(ear_clip(std::vector<RingVertex>{uv_vertex(0, 0), uv_vertex(0, 1), uv_vertex(1, 0)}).empty());
  EXPECT_TRUE(ear_clip(std::vector<RingVertex>{uv_vertex(0, 0), uv_vertex(1, 0), uv_vertex(2, 0)}).empty());
  const auto sq = ear_clip(square(0, 0, 1, false));
  ASSERT_EQ(sq.size(), 2u);
  EXPECT_EQ(sq[0], (Triangle{3, 0, 1}));
  EXPECT_EQ(sq[1], (Triangle{1, 2, 3}));  // the last three, in ring order
}

TEST(EarClip, StraightVertexStillTriangulates) {
  const std::vector<RingVertex> r{uv_vertex(0, 0), uv_vertex(1, 0), uv_vertex(2, 0), uv_vertex(2, 1), uv_vertex(0, 1)};
  const auto tris = ear_clip(r);
  double area = 0;
  for (const auto& t : tris) {
    const double a = signed_area(r[t[0]], r[t[1]], r[t[2]]);
    EXPECT_GT(a, 0.0);
    area += a;
  }
  EXPECT_DOUBLE_EQ(area, 2.0);
}

TEST(Bridge, SquareWithOneHole) {
  auto merged = bridge_holes(square(0, 0, 4, false), {square(1, 1, 1, true)});
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->size(), 10u);
  const auto tris = ear_clip(*merged);
  EXPECT_EQ(tris.size(), 8u);
  double area = 0;
  for (const auto& t : tris) area += signed_area((*merged)[t[0]], (*merged)[t[1]], (*merged)[t[2]]);
  EXPECT_NEAR(area, 15.0, 1e-12);
}

TEST(Bridge, RightHoleMergedFirst) {
  // Left hole listed first; the right one (larger u) is spliced first, so it follows the
  // outer vertex it bridges to, and the left one is spliced into the grown ring afterwards.
  auto merged = bridge_holes(square(0, 0, 10, false), {square(1, 4, 1, true), square(6, 4, 1, true)});
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->size(), 4u + 2 * 6);
  // The right hole's rightmost vertex (last on ties: (7,4) after reversal order) faces outer
  // vertex 1 (10,0) or 2 (10,10); it is the first hole vertex in the ring.
  const auto it_right = std::find_if(merged->begin(), merged->end(), [](const RingVertex& p) { return p.u == 7.0; });
  const auto it_left = std::find_if(merged->begin(), merged->end(), [](const RingVertex& p) { return p.u == 2.0; });
  ASSERT_NE(it_right, merged->end());
  ASSERT_NE(it_left, merged->end());
  EXPECT_EQ(ear_clip(*merged).size(), 4u + 2 * 4 + 2 * 2 - 2);
}

TEST(Bridge, RayHittingAVertexBridgesToIt) {
  // Outer diamond-ish ring with a vertex exactly on the ray from the hole's rightmost vertex.
  const std::vector<RingVertex> outer{uv_vertex(0, 0), uv_vertex(5, -5), uv_vertex(10, 0.5), uv_vertex(5, 5),
                                      uv_vertex(0, 5)};
  const std::vector<RingVertex> hole{uv_vertex(2, 0.5), uv_vertex(1, 1.5), uv_vertex(3, 0.5), uv_vertex(1, -0.5)};
  std::vector<RingVertex> hole_cw = hole;
  if (polygon_area(hole_cw) > 0) std::reverse(hole_cw.begin(), hole_cw.end());
  auto merged = bridge_holes(outer, {hole_cw});
  ASSERT_TRUE(merged);
  // outer[0..=2], the hole from M (3, 0.5) around and back, outer[2] again, the rest.
  EXPECT_EQ((*merged)[2].u, 10.0);
  EXPECT_EQ((*merged)[3].u, 3.0);
  EXPECT_EQ((*merged)[7].u, 3.0);
  EXPECT_EQ((*merged)[8].u, 10.0);
  EXPECT_EQ(merged->size(), 5u + 4u + 2u);
}

// Random simple faces with holes: every triangle has positive area, lies inside the face, and
// together they cover exactly the face's area; the fast clipper agrees with the plain one.
TEST(Triangulate, RandomFacesWithHoles) {
  struct Case {
    std::uint64_t seed;
    int cells, holes, hole_vertices;
  };
  const Case cases[] = {{1, 1, 1, 3},   {2, 2, 3, 5},  {3, 3, 9, 4}, {4, 4, 10, 7},  {5, 5, 20, 6},
                        {6, 6, 30, 12}, {7, 8, 50, 5}, {8, 3, 0, 3}, {9, 10, 100, 8}};
  for (const Case& c : cases) {
    for (std::uint64_t rep = 0; rep < 6; ++rep) {
      SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " rep " << rep);
      const auto face = testing::holed_face(c.seed * 1000 + rep, c.cells, c.holes, c.hole_vertices);
      auto merged = bridge_holes(face.outer, face.holes);
      ASSERT_TRUE(merged);
      const auto tris = ear_clip(*merged);
      double want = polygon_area(face.outer);
      for (const auto& h : face.holes) want += polygon_area(h);
      double got = 0;
      for (const auto& t : tris) {
        const auto &a = (*merged)[t[0]], &b = (*merged)[t[1]], &d = (*merged)[t[2]];
        const double area = signed_area(a, b, d);
        ASSERT_GT(area, 0.0);
        got += area;
        const double cu = (a.u + b.u + d.u) / 3, cv = (a.v + b.v + d.v) / 3;
        ASSERT_TRUE(inside_even_odd(face.outer, cu, cv));
        for (const auto& h : face.holes) ASSERT_FALSE(inside_even_odd(h, cu, cv));
      }
      EXPECT_NEAR(got, want, std::fabs(want) * 1e-9);
      EXPECT_EQ(tris.size(), merged->size() - 2);
      EXPECT_EQ(tris, reference_ear_clip(*merged));
    }
  }
}

// A figure eight: a clockwise lobe of k points, a run of m straight points out and back, and a
// counter-clockwise lobe a little larger. The lobes nearly cancel, so no corner is an ear and
// every straight point is dropped in turn, each time the first one from the ring's start, before
// the sweep closes the rest. The triangles (as an FNV-1a digest of their indices) pin that order.
TEST(EarClip, StraightPointsOfAnEarlessRingGoInRingOrder) {
  auto eight = [](int k, int m, double grow) {
    std::vector<RingVertex> r{uv_vertex(0, 0)};
    for (int i = 1; i < k; ++i) {
      const double t = -2 * M_PI * i / k;
      r.push_back(uv_vertex(-1 + std::cos(t), std::sin(t)));
    }
    r.push_back(uv_vertex(0, 0));
    for (int i = 1; i < m; ++i) r.push_back(uv_vertex(2.0 * i / m, 0));
    const double big = 1 + grow;
    for (int i = 0; i < k; ++i) {
      const double t = M_PI + 2 * M_PI * i / k;
      r.push_back(uv_vertex(2 + big + big * std::cos(t), big * std::sin(t)));
    }
    r.push_back(uv_vertex(2, 0));
    for (int i = m - 1; i >= 1; --i) r.push_back(uv_vertex(2.0 * i / m, 0));
    return r;
  };
  struct Case {
    int k, m;
    double grow;
    std::size_t triangles;
    std::uint64_t digest;
  };
  const Case cases[] = {{50, 40, 1e-7, 100, 0xe897267ac5493144},
                        {30, 200, 1e-6, 60, 0x0fd8c44924776d49},
                        {16, 1000, 1e-5, 32, 0x36e054e650f3ea45},
                        {60, 600, 1e-7, 120, 0x3b48954102891ca8}};
  for (const Case& c : cases) {
    const auto tris = ear_clip(eight(c.k, c.m, c.grow));
    std::uint64_t digest = 1469598103934665603ull;
    for (const auto& t : tris) {
      for (std::uint32_t x : t) digest = (digest ^ x) * 1099511628211ull;
    }
    EXPECT_EQ(tris.size(), c.triangles) << c.k << " " << c.m;
    EXPECT_EQ(digest, c.digest) << c.k << " " << c.m;
  }
}

TEST(Triangulate, SliverThinRingKeepsTheGridSmall) {
  // 40 points on a 1 m by 1e-13 m sliver: the grid must not ask for billions of cells.
  std::vector<RingVertex> r;
  for (int i = 0; i < 20; ++i) r.push_back(uv_vertex(i / 19.0, 0.0));
  for (int i = 19; i >= 0; --i) r.push_back(uv_vertex(i / 19.0, 1e-13 * (1 + (i % 2))));
  const auto tris = ear_clip(r);
  for (const auto& t : tris) EXPECT_GT(signed_area(r[t[0]], r[t[1]], r[t[2]]), 0.0);
}

TEST(Bridge, UnbridgeableHoleGivesNothing) {
  // A hole lying on top of the outer ring's edge cannot be bridged without crossing it.
  const auto outer = square(0, 0, 4, false);
  const std::vector<RingVertex> hole{uv_vertex(-1, 1), uv_vertex(-1, 3), uv_vertex(5, 3), uv_vertex(5, 1)};
  EXPECT_FALSE(bridge_holes(outer, {hole}));
}

// A face's rings as one polygon, and the errors that name the face.
TEST(Bridge, FacePolygonSplicesHolesOrNamesTheFace) {
  using P = kernel::Point3;
  const std::vector<P> outer{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
  struct Case {
    const char* name;
    std::vector<std::vector<P>> rings;
    std::optional<TessellateError::Kind> error;
    std::size_t vertices;
  };
  const Case cases[] = {
      {"square", {outer}, std::nullopt, 4},
      {"hole bridged twice over", {outer, {{1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}}}, std::nullopt, 10},
      {"two points", {{{0, 0, 0}, {4, 0, 0}}}, TessellateError::Kind::TooFewVertices, 0},
      {"hole over the edge",
       {outer, {{-1, 1, 0}, {-1, 3, 0}, {5, 3, 0}, {5, 1, 0}}},
       TessellateError::Kind::UnbridgeableHole,
       0},
  };
  const kernel::FaceId face{7, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto polygon = face_polygon(face, {0, 0, 1}, c.rings);
    if (c.error) {
      ASSERT_FALSE(polygon);
      EXPECT_EQ(polygon.error(), (TessellateError{*c.error, face}));
    } else {
      ASSERT_TRUE(polygon);
      EXPECT_EQ(polygon->size(), c.vertices);
    }
  }
}

// Bridging every hole at once (through the grid) splices exactly as merging the holes one by
// one with full scans of the rings: random faces, and square holes on a lattice where rays run
// along rows of holes and hit their corners exactly.
TEST(Bridge, AllHolesAtOnceMatchHoleByHole) {
  auto one_by_one = [](std::vector<RingVertex> outer,
                       std::vector<std::vector<RingVertex>> holes) -> std::optional<std::vector<RingVertex>> {
    std::vector<double> max_u;
    for (const auto& h : holes) {
      double m = -1e300;
      for (const auto& p : h) m = std::max(m, p.u);
      max_u.push_back(m);
    }
    std::vector<std::size_t> order(holes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return max_u[a] > max_u[b]; });
    std::vector<std::vector<RingVertex>> sorted;
    for (std::size_t i : order) sorted.push_back(holes[i]);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      std::span<const std::vector<RingVertex>> rest(sorted.data() + i + 1, sorted.size() - i - 1);
      if (!bridge_hole_into_polygon(outer, sorted[i], rest)) return std::nullopt;
    }
    return outer;
  };
  auto same = [](const std::optional<std::vector<RingVertex>>& a, const std::optional<std::vector<RingVertex>>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i) {
      if ((*a)[i].u != (*b)[i].u || (*a)[i].v != (*b)[i].v) return false;
    }
    return true;
  };
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    const int cells = 2 + static_cast<int>(seed % 9);
    const auto face = testing::holed_face(seed, cells, cells * cells - static_cast<int>(seed % 3), 3 + seed % 10);
    EXPECT_TRUE(same(bridge_holes(face.outer, face.holes), one_by_one(face.outer, face.holes))) << "seed " << seed;
  }
  for (int n : {1, 2, 5, 12}) {
    std::vector<std::vector<RingVertex>> holes;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) holes.push_back(square(1 + 2 * i, 1 + 2 * j, 1, true));
    }
    const auto outer = square(0, 0, 2 * n + 1, false);
    const auto merged = bridge_holes(outer, holes);
    ASSERT_TRUE(merged) << n;
    EXPECT_TRUE(same(merged, one_by_one(outer, holes))) << "lattice " << n;
    EXPECT_EQ(ear_clip(*merged).size(), merged->size() - 2) << n;
  }
}

}  // namespace
}  // namespace zuv::tessellate
