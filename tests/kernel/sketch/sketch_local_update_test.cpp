// The local region and island update of add_segment agrees with full recomputes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "kernel/sketch/arrangement_index.hpp"
#include "kernel/sketch/sketch.hpp"
#include "kernel/sketch/sketch_trace.hpp"
#include "kernel/sketch_helpers.hpp"
#include "support/line_bundle.hpp"

namespace zuv::kernel::test {
namespace {

// Random drawings on a coarse grid make crossings, T-junctions, collinear overlaps, closed
// faces, holes, joins of islands and re-traced edges common. After every step the sketch
// drawn with the local update must equal, key for key, the one drawn with full recomputes.
TEST(SketchLocalUpdate, AgreesWithFullRecompute) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coord(0, 8);
    std::uniform_int_distribution<int> action(0, 19);
    Sketch fast = xy_sketch();
    Sketch full = xy_sketch();
    for (int step = 0; step < 60; ++step) {
      const int what = action(rng);
      if (what == 0 && !fast.edges.empty()) {
        // Deleting an edge goes through the full recompute on both sides.
        const auto keys = fast.edges.key_list();
        const SketchEdgeId k = keys[rng() % keys.size()];
        ASSERT_EQ(fast.remove_edge(k), full.remove_edge(k));
      } else if (what == 1) {
        ASSERT_EQ(fast.begin_curve_with_kind(P(4, 4), 3.0, CurveKind::Circle),
                  full.begin_curve_with_kind(P(4, 4), 3.0, CurveKind::Circle));
      } else if (what == 2) {
        fast.current_curve.reset();
        full.current_curve.reset();
      } else {
        const Point3 a = P(coord(rng) * 0.5, coord(rng) * 0.5);
        const Point3 b = P(coord(rng) * 0.5, coord(rng) * 0.5);
        auto rf = fast.add_segment(a, b);
        auto rr = full.add_segment_full_recompute(a, b);
        ASSERT_EQ(rf.has_value(), rr.has_value());
        if (rf) {
          ASSERT_EQ(*rf, *rr) << "seed " << seed << " step " << step;
        }
      }
      ASSERT_EQ(fast, full) << "seed " << seed << " step " << step;
    }
    // Segments through computed crossing points can run nearly collinear with existing edges;
    // the arrangement's fixed tolerances may then leave overlapping edges behind, so only the
    // agreement of the two paths is checked here, not the arrangement invariants.
  }
}

// Circles drawn facet by facet, then rectangles around them: most segments extend an open
// chain and must leave the regions alone; the closing ones must match the full recompute.
TEST(SketchLocalUpdate, CirclesAndRectangles) {
  Sketch fast = xy_sketch();
  Sketch full = xy_sketch();
  for (int i = 0; i < 6; ++i) {
    const double cx = (i % 3) * 2.0 + 1.0, cy = (i / 3) * 2.0 + 1.0;
    std::vector<Point3> pts;
    for (int k = 0; k < 24; ++k) {
      const double a = 2 * 3.141592653589793 * k / 24;
      pts.push_back(P(cx + 0.5 * std::cos(a), cy + 0.5 * std::sin(a)));
    }
    auto rect_pts = rect(cx - 0.8, cy - 0.8, cx + 0.8, cy + 0.8);
    for (const auto& ring_pts : {pts, rect_pts}) {
      for (std::size_t k = 0; k < ring_pts.size(); ++k) {
        const Point3 a = ring_pts[k], b = ring_pts[(k + 1) % ring_pts.size()];
        auto rf = fast.add_segment(a, b);
        auto rr = full.add_segment_full_recompute(a, b);
        ASSERT_TRUE(rf && rr);
        ASSERT_EQ(*rf, *rr);
      }
    }
    ASSERT_EQ(fast, full);
  }
  EXPECT_EQ(fast.regions.size(), 12u);
  EXPECT_EQ(fast.islands.size(), 12u);
}

// Draws the same segments through the indexed update and through full recomputes, and holds
// the two sketches (and every step's report) equal key for key.
class LocalVsFull {
 public:
  LocalVsFull() = default;
  explicit LocalVsFull(const Plane& plane) : fast(Sketch::on_plane(plane)), full(Sketch::on_plane(plane)) {}
  void add(Point3 a, Point3 b, const std::string& where) {
    auto rf = fast.add_segment(a, b);
    auto rr = full.add_segment_full_recompute(a, b);
    ASSERT_EQ(rf.has_value(), rr.has_value()) << where;
    if (rf) {
      ASSERT_EQ(*rf, *rr) << where;
    }
    ASSERT_EQ(fast, full) << where;
  }
  void polygon(const std::vector<Point3>& pts, const std::string& where) {
    for (std::size_t k = 0; k < pts.size(); ++k) add(pts[k], pts[(k + 1) % pts.size()], where);
  }
  Sketch fast = xy_sketch();
  Sketch full = xy_sketch();
};

std::vector<Point3> circle_pts(double cx, double cy, double r, int n) {
  std::vector<Point3> pts;
  for (int k = 0; k < n; ++k) {
    const double a = 2 * std::numbers::pi * k / n;
    pts.push_back(P(cx + r * std::cos(a), cy + r * std::sin(a)));
  }
  return pts;
}

// Nesting is where holes move between faces: outlines drawn before and after the faces around
// them, faces split while they hold holes, drawings joined to the ones around them, and faces
// closed inside holes.
TEST(SketchLocalUpdate, NestedDrawingsMoveTheirHoles) {
  struct Case {
    const char* name;
    std::vector<std::vector<Point3>> polygons;
    std::vector<std::pair<Point3, Point3>> lines;  // drawn after the polygons
  };
  const Case cases[] = {
      {"outline before its face", {circle_pts(2, 2, 0.5, 24), rect(0, 0, 4, 4)}, {}},
      {"face before its outline", {rect(0, 0, 4, 4), circle_pts(2, 2, 0.5, 24)}, {}},
      {"three levels", {rect(3, 3, 5, 5), rect(0, 0, 8, 8), circle_pts(4, 4, 0.4, 24), rect(1, 1, 7, 7)}, {}},
      {"split a face holding holes",
       {rect(0, 0, 8, 4), rect(1, 1, 2, 2), rect(6, 1, 7, 2), circle_pts(4, 3, 0.3, 24)},
       {{P(4, 0), P(4, 4)}, {P(0, 2.5), P(8, 2.5)}}},
      {"join a hole to its face", {rect(0, 0, 6, 6), rect(2, 2, 4, 4)}, {{P(0, 3), P(2, 3)}, {P(4, 3), P(6, 3)}}},
      {"dangling edges into a face",
       {rect(0, 0, 6, 6), rect(2, 2, 3, 3)},
       {{P(0, 5), P(1, 5)}, {P(3, 3), P(3.5, 3.5)}}},
      {"neighbours sharing a wall", {rect(0, 0, 2, 2), rect(2, 0, 4, 2), rect(-1, -1, 5, 3)}, {{P(1, 0), P(1, 2)}}},
      // The first hole's outline is traced anew after the second's and goes back ahead of it.
      {"an earlier hole retraced", {rect(1, 1, 2, 2), rect(4, 1, 5, 2), rect(0, 0, 6, 4)}, {{P(2, 2), P(2.5, 3)}}},
  };
  for (const Case& c : cases) {
    LocalVsFull run;
    for (const auto& poly : c.polygons) run.polygon(poly, c.name);
    for (const auto& [a, b] : c.lines) run.add(a, b, c.name);
    expect_valid_sketch(run.fast);
  }
}

// A star polygon {n/k} in one chain: every new chord splits a run of faces at once. With k near
// n/2 the crossings crowd about the centre, where the edge look-up has to split its squares and
// files the pieces of split edges from where the edges were; far from the origin (map-grid
// coordinates) the squares' corners carry rounding as large as the tolerance. The largest has
// more faces than the index keeps cycle records in one block.
TEST(SketchLocalUpdate, StarPolygon) {
  struct Case {
    int n, k;
    double at;
  };
  const Case cases[] = {{17, 5, 0.0},  {24, 7, 0.0},  {31, 15, 0.0}, {40, 19, 0.0},
                        {48, 23, 0.0}, {40, 19, 5e6}, {100, 49, 0.0}};
  for (const auto& [n, k, at] : cases) {
    LocalVsFull run;
    std::vector<Point3> pts;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * std::numbers::pi * ((i * k) % n) / n;
      pts.push_back(P(at + 10 * std::cos(a), at + 10 * std::sin(a)));
    }
    run.polygon(pts, "star " + std::to_string(n) + "/" + std::to_string(k) + " at " + std::to_string(at));
    expect_valid_sketch(run.fast);
    EXPECT_EQ(run.fast.regions.size(), static_cast<std::size_t>(n * (k - 1) + 1)) << n << "/" << k;
  }
}

// Segments all through one point: the look-up square about the point cannot split below its
// smallest size, so its list of entries outgrows the room a split square starts with, and the
// entries of edges split there go stale in it. With more lines the lists at the point (its
// edges, the square's entries) outgrow a block of the index's pools and get blocks of their own.
TEST(SketchLocalUpdate, FanThroughOnePoint) {
  for (const int lines : {48, 160}) {
    LocalVsFull run;
    for (int i = 0; i < lines; ++i) {
      const double t = std::numbers::pi * (i + 0.37) / lines;
      run.add(P(3 * std::cos(t), 3 * std::sin(t)), P(-3 * std::cos(t), -3 * std::sin(t)),
              std::to_string(lines) + " lines, line " + std::to_string(i));
      if (::testing::Test::HasFatalFailure()) return;
    }
    run.polygon(circle_pts(0, 0, 2, 40), "ring");
    expect_valid_sketch(run.fast);
    EXPECT_EQ(run.fast.regions.size(), 2u * static_cast<std::size_t>(lines));
  }
}

// The look-up structures follow the copy that draws; the source and later edits of positions
// or topology never see stale ones.
TEST(SketchLocalUpdate, CopiesAndEditsKeepTheirOwnLookups) {
  LocalVsFull run;
  run.polygon(rect(0, 0, 4, 4), "square");
  const Sketch before = run.fast;
  Sketch copy = run.fast;
  ASSERT_TRUE(copy.add_segment(P(2, 0), P(2, 4)));
  EXPECT_EQ(copy.regions.size(), 2u);
  EXPECT_EQ(run.fast, before);
  run.add(P(0, 2), P(4, 2), "the source draws after its copy");
  EXPECT_EQ(run.fast.regions.size(), 2u);

  // Move a vertex, then draw through where it went and where it was.
  const SketchVertexId corner = *run.fast.find_or_plan_vertex(P(4, 4));
  ASSERT_TRUE(run.fast.move_vertex(corner, P(5, 5)));
  ASSERT_TRUE(run.full.move_vertex(corner, P(5, 5)));
  EXPECT_FALSE(run.fast.find_or_plan_vertex(P(4, 4)));
  run.add(P(3, 3), P(5, 5), "through the moved corner");
  ASSERT_TRUE(run.fast.apply_transform(Transform::translation(Vec3{1, 0, 0})));
  ASSERT_TRUE(run.full.apply_transform(Transform::translation(Vec3{1, 0, 0})));
  run.add(P(1, 1), P(6, 1), "after a transform");
  const auto keys = run.fast.edges.key_list();
  ASSERT_TRUE(run.fast.remove_edge(keys[keys.size() / 2]));
  ASSERT_TRUE(run.full.remove_edge(keys[keys.size() / 2]));
  run.add(P(1, 3), P(6, 3), "after a removal");
  expect_valid_sketch(run.fast);
}

// Many disjoint and nested shapes at random: squares, rings of facets and lines crossing them.
TEST(SketchLocalUpdate, RandomNestedShapesAgreeWithFullRecompute) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> cell(0, 15);
    std::uniform_int_distribution<int> kind(0, 5);
    LocalVsFull run;
    for (int step = 0; step < 30; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const double x = cell(rng) * 0.5, y = cell(rng) * 0.5, size = 0.25 * (1 + cell(rng) % 8);
      switch (kind(rng)) {
        case 0: run.add(P(x, y), P(cell(rng) * 0.5, cell(rng) * 0.5), where); break;
        case 1: run.polygon(circle_pts(x, y, size, 24), where); break;
        default: run.polygon(rect(x, y, x + size, y + size), where); break;
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// The look-up files a drawn segment and the pieces its crossings make as one line, and finds
// the pieces near a query by where it meets the line: segments cross lines at angles down to a
// millionth of a radian (where the stretch of a line near a segment is long), end on them, run
// back along them against their direction and on past their ends, and cross those again.
TEST(SketchLocalUpdate, SegmentsAlongAndAcrossDrawnLines) {
  LocalVsFull run;
  run.add(P(-5, 0), P(5, 0), "base line");
  run.add(P(-5, -1e-3), P(5, 1e-3), "nearly along the base line");
  for (int i = 0; i < 24; ++i) {
    const double x = -4.0 + 0.33 * i, t = std::pow(10.0, -1.0 - i % 6), r = 1.0 + 0.1 * (i % 5);
    run.add(P(x - r * std::cos(t), -r * std::sin(t)), P(x + r * std::cos(t), r * std::sin(t)),
            "shallow crossing " + std::to_string(i));
    if (::testing::Test::HasFatalFailure()) return;
  }
  const struct {
    Point3 a, b;
    const char* what;
  } steps[] = {
      {P(3, 0), P(-1, 0), "back along the base line"}, {P(4, 0), P(7, 0), "on past its end"},
      {P(-4.5, 0), P(-4.5, 2), "ending on it"},        {P(0.2, 0), P(0.2, -2), "ending on it from below"},
      {P(6, -1), P(6, 1), "across the extension"},     {P(-5, 1e-3), P(5, -1e-3), "nearly along both, the other way"},
      {P(-3, -1), P(3, 1), "across everything"},       {P(2.5, 0.5), P(-2.5, -0.5), "along that, inside it, reversed"},
  };
  for (const auto& step : steps) {
    run.add(step.a, step.b, step.what);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Long segments at random, each passing close by one point: hundreds of crossings crowd into a
// spot a thousandth of the drawing wide, and segments end on, run along and cross the pieces there.
TEST(SketchLocalUpdate, CrowdedCrossingsAgreeWithFullRecompute) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(0.0, std::numbers::pi);
    std::uniform_real_distribution<double> offset(-1e-3, 1e-3);
    std::uniform_int_distribution<int> kind(0, 5);
    LocalVsFull run;
    std::vector<std::pair<Point3, Point3>> drawn;
    for (int step = 0; step < 45; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      if (kind(rng) == 0 && !drawn.empty()) {
        // Again along a drawn segment, from its middle on: a collinear overlap through the crowd.
        const auto [a, b] = drawn[rng() % drawn.size()];
        run.add(P(0.5 * (a.x + b.x), 0.5 * (a.y + b.y)), b, where);
      } else {
        const double t = angle(rng), cx = offset(rng), cy = offset(rng);
        const Point3 a = P(cx + 5 * std::cos(t), cy + 5 * std::sin(t));
        const Point3 b = P(cx - 5 * std::cos(t), cy - 5 * std::sin(t));
        drawn.emplace_back(a, b);
        run.add(a, b, where);
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    expect_valid_sketch(run.fast);
  }
}

// Two segments crossing a ten-millionth of a radian apart: the crossing worked out on the
// first lies 3 nm from the one worked out on the second, so the first is split at a vertex the
// second passes by. They share no vertex, and stay two islands.
TEST(SketchLocalUpdate, ShallowCrossingThatMissesItsSplitPoint) {
  LocalVsFull run;
  run.add(P(-3.7652463909860003, -1.1647271367558167), P(3.5215034181047882, 1.0893286035997192), "first");
  run.add(P(-2.6977107134609488, -0.83449973576601677), P(1.9664817996721451, 0.60830412060335992), "second");
  EXPECT_EQ(run.fast.edges.size(), 4u);
  EXPECT_EQ(run.fast.islands.size(), 2u);
}

// Lines micrometres apart along their whole length: every square of the edge look-up along
// them holds all of them, and no split parts one from the rest. The look-up's squares and
// entries stay within a small multiple of the edges (splitting on would double the squares
// along the crowd with each line drawn: millions of squares for the first drawing). The
// bundle's lines also cross so nearly along each other that a segment passes an edge it
// splits without meeting it, and the islands must then stay apart as the full recompute has them.
// A pencil of lines through one point runs side by side far along its length, each line a little
// further from the next: squares split down to each line there would grow with the square of
// the lines (some 380,000 squares and entries for the pencil below, 21 times its bound).
TEST(SketchLocalUpdate, LinesSideBySideKeepTheLookUpSmall) {
  struct Case {
    const char* name;
    std::vector<std::pair<Point3, Point3>> segments;
  };
  std::vector<Case> cases(3);
  cases[0].name = "a bundle of 52 nearly coincident lines, 10 across";
  for (const auto& [a, b] : zuv::test::line_bundle_segments()) cases[0].segments.emplace_back(P(a.x, a.y), P(b.x, b.y));
  cases[1].name = "50 parallel lines 1 um apart, 10 m long";
  for (int i = 0; i < 50; ++i) {
    const double c = std::cos(0.3), s = std::sin(0.3), off = 1e-6 * i;
    cases[1].segments.emplace_back(P(-5 * c - off * s, -5 * s + off * c), P(5 * c - off * s, 5 * s + off * c));
  }
  cases[2].name = "a pencil of 120 lines within 1e-3 rad through one point, 10 across";
  for (const auto& [a, b] : zuv::test::line_bundle_segments(120, 1e-3, 1e-9))
    cases[2].segments.emplace_back(P(a.x, a.y), P(b.x, b.y));
  for (const Case& c : cases) {
    LocalVsFull run;
    for (std::size_t k = 0; k < c.segments.size(); ++k) {
      run.add(c.segments[k].first, c.segments[k].second, std::string(c.name) + ", segment " + std::to_string(k));
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Lines this close cross at points the fixed tolerances place apart on the two lines: the
    // paths must agree (checked at every step), not keep the arrangement's invariants.
    ASSERT_TRUE(run.fast.cache.index) << c.name;
    const auto grid = run.fast.cache.index->grid_size();
    EXPECT_LE(grid.squares + grid.entries, 16 * (run.fast.edges.size() + 64))
        << c.name << ": " << grid.squares << " squares, " << grid.entries << " entries for " << run.fast.edges.size()
        << " edges";
  }
}

// A comb: one long line, then short segments crossing it, ending on it from either side and
// closing over it. The outline of the one drawing passes every tooth and is mostly walks out
// and back; the teeth then join into faces along a rail over their tips.
TEST(SketchLocalUpdate, CombAgreesWithFullRecompute) {
  LocalVsFull run;
  const int teeth = 40;
  run.add(P(0, 0), P(teeth + 1, 0), "spine");
  for (int i = 0; i < teeth; ++i) {
    const double x = i + 0.5;
    const double lo = (i % 3 == 1) ? 0.0 : -1.0, hi = (i % 3 == 2) ? 0.0 : 1.0;
    run.add(P(x, lo), P(x, hi), "tooth " + std::to_string(i));
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_TRUE(run.fast.regions.empty());
  run.add(P(0, 1), P(teeth + 1, 1), "rail over the tips");
  run.add(P(0, 0), P(0, 1), "left end");
  expect_valid_sketch(run.fast);
  EXPECT_FALSE(run.fast.regions.empty());
}

// Drawings at the edge of the point tolerance, `scale` lengths across, in plane coordinates:
// their crossings snap together, so that two split edges can leave two edges between one pair of
// vertices, and rounding leaves faces a little larger than the outlines around them.
struct NearlyCoincident {
  /// A bundle: 40 lines within 1e-8 rad of one direction and 3 nm of one line through the
  /// origin (most of them much nearer: the spread is cubed), 0.8 to 8.4 lengths long.
  static std::vector<std::pair<Vec2, Vec2>> bundle(std::mt19937& rng, double scale) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const auto crowded = [&] {
      const double t = unit(rng);
      return t * t * t;
    };
    const double base = std::numbers::pi * (0.5 + 0.5 * unit(rng));
    std::vector<std::pair<Vec2, Vec2>> out;
    for (int i = 0; i < 40; ++i) {
      const double theta = base + 1e-8 * crowded(), offset = 3e-9 * crowded();
      const double s0 = scale * (-2.3 + 1.9 * unit(rng)), s1 = scale * (2.3 + 1.9 * unit(rng));
      const double ux = std::cos(theta), uy = std::sin(theta);
      out.push_back({{s0 * ux - offset * uy, s0 * uy + offset * ux}, {s1 * ux - offset * uy, s1 * uy + offset * ux}});
    }
    return out;
  }
  /// A ring of 64 facets 0.19 lengths in radius, then eight spokes 1.2 lengths long through
  /// one point of the ring, each passing within a nanometre of it.
  static std::vector<std::pair<Vec2, Vec2>> spokes(std::mt19937& rng, double scale) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double cx = scale * unit(rng), cy = scale * unit(rng), r = 0.19 * scale;
    std::vector<std::pair<Vec2, Vec2>> out;
    for (int i = 0; i < 64; ++i) {
      const double a0 = 2 * std::numbers::pi * i / 64, a1 = 2 * std::numbers::pi * (i + 1) / 64;
      out.push_back({{cx + r * std::cos(a0), cy + r * std::sin(a0)}, {cx + r * std::cos(a1), cy + r * std::sin(a1)}});
    }
    const double at = std::numbers::pi * unit(rng), px = cx + r * std::cos(at), py = cy + r * std::sin(at);
    for (int i = 0; i < 8; ++i) {
      const double theta = std::numbers::pi * (i + 0.5 * unit(rng)) / 8;
      const double ux = std::cos(theta), uy = std::sin(theta), miss = 1e-9 * unit(rng);
      const double ox = px - miss * uy, oy = py + miss * ux, half = 0.6 * scale * (1.0 + 0.1 * unit(rng));
      out.push_back({{ox - half * ux, oy - half * uy}, {ox + half * ux, oy + half * uy}});
    }
    return out;
  }
};

// Bundles and spokes at random, on the ground and on a tilted plane, in metres and in
// millimetres. Where two edges join one pair of vertices the faces the trace finds depend on
// where each walk starts, and the outside of the largest drawing is told from the other
// outlines by its area alone: the local update must still give what the whole recompute
// gives, step by step and key for key.
TEST(SketchLocalUpdate, NearlyCoincidentLinesAgreeWithFullRecompute) {
  struct Setting {
    const char* name;
    Vec3 normal;
    double scale;
  };
  const Setting settings[] = {{"ground, metres", Vec3{0, 0, 1}, 1.0},
                              {"ground, millimetres", Vec3{0, 0, 1}, 1e-3},
                              {"tilted, metres", Vec3{1, 2, 3}, 1.0},
                              {"tilted, millimetres", Vec3{1, 2, 3}, 1e-3}};
  for (const Setting& setting : settings) {
    const Plane plane{*setting.normal.normalized(), 0.0};
    const PlaneFrame frame = PlaneFrame::of(plane);
    for (unsigned seed = 1; seed <= 16; ++seed) {
      std::mt19937 rng(seed);
      const bool bundle = seed % 2 == 1;
      const auto segments =
          bundle ? NearlyCoincident::bundle(rng, setting.scale) : NearlyCoincident::spokes(rng, setting.scale);
      LocalVsFull run(plane);
      for (std::size_t k = 0; k < segments.size(); ++k) {
        run.add(frame.lift(segments[k].first), frame.lift(segments[k].second),
                std::string(setting.name) + (bundle ? ", bundle " : ", spokes ") + std::to_string(seed) + ", segment " +
                    std::to_string(k));
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// Seven lines nanometres apart make faces inside a drawing whose outline rounding leaves a
// little smaller than one of them. Taken for a hole, the outline would be held by the face
// it runs around; the full trace takes it for the outside of the largest drawing, which no face
// holds, and so must the local update.
TEST(SketchLocalUpdate, OutsideOfTheLargestDrawingIsNoHole) {
  const std::pair<Point3, Point3> lines[] = {
      {P(4.0687893459329212, 0.4005151579757219), P(-2.9994378977943321, -0.29525253311187255)},
      {P(3.8060094577034707, 0.37464817463120548), P(-0.46268442698934376, -0.04554478188387695)},
      {P(3.5401192206398111, 0.34847497942870964), P(-3.2530134790032199, -0.32021345471601315)},
      {P(1.2025020209414492, 0.11836943639187515), P(-3.5466223647404345, -0.34911516565579098)},
      {P(2.4963447460298474, 0.24573007542610226), P(-0.62864631857854125, -0.06188140014024332)},
      {P(2.7680009500388332, 0.2724708338161424), P(-2.4024548005242767, -0.23648794864491426)},
      {P(0.82443810795824535, 0.081154349435470771), P(-0.72302918619932555, -0.071172070593237796)},
  };
  LocalVsFull run;
  for (std::size_t k = 0; k < std::size(lines); ++k) {
    run.add(lines[k].first, lines[k].second, "line " + std::to_string(k));
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (const auto& [key, region] : run.full.regions) EXPECT_TRUE(region.holes.empty()) << key.debug();
}

// The spike removal on a cyclic list agrees with erasing from the vector and rescanning, on
// random walks over a few vertices (spikes at both ends, nested, wrapping around, all spikes).
TEST(SketchTrace, SpikeRemovalAgreesWithErasing) {
  const auto erasing = [](std::vector<int> c) {
    std::size_t start = 0;
    while (c.size() >= 3) {
      const std::size_t n = c.size();
      bool removed = false;
      for (std::size_t i = start; i < n; ++i) {
        const std::size_t j = (i + 1 == n) ? 0 : i + 1, k = (i == 0) ? n - 1 : i - 1;
        if (c[k] != c[j]) continue;
        const std::size_t hi = std::max(i, j), lo = std::min(i, j);
        c.erase(c.begin() + static_cast<std::ptrdiff_t>(hi));
        c.erase(c.begin() + static_cast<std::ptrdiff_t>(lo));
        start = (hi == n - 1) ? 0 : (lo >= 2 ? lo - 2 : 0);
        removed = true;
        break;
      }
      if (!removed) break;
    }
    return c;
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 200000; ++round) {
    const int len = static_cast<int>(rng() % 14), kinds = 2 + static_cast<int>(rng() % 4);
    std::vector<int> c;
    for (int i = 0; i < len; ++i) c.push_back(static_cast<int>(rng() % static_cast<unsigned>(kinds)));
    std::vector<int> got = c;
    trace::remove_spikes(got);
    ASSERT_EQ(got, erasing(c)) << "round " << round;
  }
}

}  // namespace
}  // namespace zuv::kernel::test
