// Push/pull: the checks in order, moving in place, walls, collapse and its undo step, cylinder
// offsets, the contact guards and the topology dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <numbers>
#include <string>

#include "kernel/doc_helpers.hpp"
#include "kernel/ops/collapse.hpp"
#include "kernel/ops/push_pull.hpp"
#include "kernel/ops/split_solids.hpp"
#include "kernel/ops/sweep_guard.hpp"
#include "kernel/ops/walls.hpp"
#include "kernel/solid_helpers.hpp"

namespace zuv::kernel::ops {
namespace {

using kernel::testing::counts;
using kernel::testing::expect_valid_solid;
using kernel::testing::make_box;

// A solid from indexed polygons (planes fitted by the checked builder).
Object polyhedron(const std::vector<Point3>& pts, const std::vector<IndexRing>& faces,
                  const std::vector<std::vector<IndexRing>>& holes = {},
                  const std::vector<std::optional<SurfaceRef>>& surfaces = {}) {
  auto o = Object::from_polygons_impl(pts, faces, {}, {}, surfaces, holes, tol::POINT_MERGE);
  if (!o) ADD_FAILURE() << "polyhedron: " << o.error().message();
  return o ? std::move(*o) : Object::empty();
}

// Top (+z) face of make_box: faces are -z, +z, -y, +y, -x, +x in slot order.
constexpr FaceId kBoxTop{2, 1};

// Square prism 2 x 1 whose top (x in [0,1], z = 1) meets one roof facet slanting down to x = 2.
Object slanted_roof_prism() {
  const std::vector<Point3> pts = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0},
                                   {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  return polyhedron(pts, {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}});
}

// Frustum: base [0,2]^2 at z = 0, top [0.5,1.5]^2 at z = 1; the top meets four slanted sides.
Object frustum() {
  const std::vector<Point3> pts = {{0, 0, 0},     {2, 0, 0},     {2, 2, 0},     {0, 2, 0},
                                   {0.5, 0.5, 1}, {1.5, 0.5, 1}, {1.5, 1.5, 1}, {0.5, 1.5, 1}};
  return polyhedron(pts, {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
}

// Box [0,3]^2 x [0,1] with a block [1,2]^2 x [1,1.5] standing on its top: 11 faces, the box top
// holding the block's footprint as a hole. Face 11 is the block's top.
Object box_with_block() {
  std::vector<Point3> pts = kernel::testing::box_points({0, 0, 0}, {3, 3, 1});
  for (const Point3& p : kernel::testing::box_points({1, 1, 1}, {2, 2, 1.5})) pts.push_back(p);
  std::vector<IndexRing> faces = kernel::testing::box_faces();
  std::vector<std::vector<IndexRing>> holes(6);
  holes[1] = {{8, 10, 11, 9}};  // the block's footprint, clockwise seen from +z
  const auto block = kernel::testing::box_faces();
  for (std::size_t i = 2; i < 6; ++i) {
    IndexRing r;
    for (std::size_t k : block[i]) r.push_back(k + 8);
    faces.push_back(r);
  }
  faces.push_back({12, 13, 15, 14});
  return polyhedron(pts, faces, holes);
}

// L-shaped prism: profile (0,0) (2,0) (2,1) (1,1) (1,2) (0,2) extruded by 1 along z. Its faces
// in slot order: base, top, then y = 0, x = 2, the step y = 1, x = 1, the upper end y = 2, x = 0.
Object l_prism() {
  auto o = from_extrusion(doctest::profile_of({doctest::P(0, 0), doctest::P(2, 0), doctest::P(2, 1), doctest::P(1, 1),
                                               doctest::P(1, 2), doctest::P(0, 2)}),
                          1.0);
  EXPECT_TRUE(o.has_value());
  return o ? std::move(*o) : Object::empty();
}
constexpr FaceId kLUpperEnd{7, 1};

// A faceted cylinder of `n` facets and radius r about the z axis, height 1, each facet
// claiming the cylinder. Facet i is FaceId(3 + i).
Object cylinder(std::size_t n, double r = 1.0) {
  Profile prof = doctest::profile_of(doctest::ngon(n, r));
  prof.set_curve_attribution(std::vector<std::optional<CurveGeom>>(n, CurveGeom{{0, 0, 0}, r}), {});
  auto o = from_extrusion(prof, 1.0);
  EXPECT_TRUE(o.has_value());
  return o ? std::move(*o) : Object::empty();
}

// A 4 x 4 block with a 24-facet bore of radius 1 through it. Bore facet i is FaceId(7 + i).
Object bored_block() {
  auto hole = doctest::ngon(24, 1.0, 2, 2);
  std::reverse(hole.begin(), hole.end());
  Profile prof = doctest::profile_of(doctest::rect(0, 0, 4, 4), {hole});
  prof.set_curve_attribution({}, {std::vector<std::optional<CurveGeom>>(24, CurveGeom{{2, 2, 0}, 1.0})});
  auto o = from_extrusion(prof, 1.0);
  EXPECT_TRUE(o.has_value());
  return o ? std::move(*o) : Object::empty();
}

double radial(const Point3& p, const Point3& c = {0, 0, 0}) { return std::hypot(p.x - c.x, p.y - c.y); }

// Every push/pull result is checked by the validator, and a refusal leaves the object as it was.
PushPullResult<PushPullReport> run(Object& o, FaceId f, double distance, bool replay = false) {
  const Object before = o;
  auto r = push_pull_impl(o, f, distance, replay);
  if (r) {
    expect_valid_solid(o);
  } else {
    EXPECT_EQ(o, before) << "a refused push/pull changed the object";
  }
  return r;
}

TEST(PushPull, ErrorTexts) {
  EXPECT_EQ(error_name(PushPullError::WallNeighborNonPlanar), "WallNeighborNonPlanar");
  EXPECT_EQ(error_message(PushPullError::RadiusVanishes), "wall offset would shrink the cylinder radius to nothing");
  EXPECT_EQ(error_message(PushPullError::ObjectNotSolid), "push/pull requires a watertight object");
}

TEST(PushPull, ChecksInOrder) {
  struct Case {
    const char* what;
    bool open;
    FaceId face;
    double distance;
    bool replay;
    PushPullError expected;
  };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"open object before the face key", true, FaceId{99, 1}, 1.0, false, PushPullError::ObjectNotSolid},
      {"dead face key", false, FaceId{99, 1}, nan, false, PushPullError::UnknownFace},
      {"stale face version", false, FaceId{2, 3}, 1.0, false, PushPullError::UnknownFace},
      {"NaN distance", false, kBoxTop, nan, false, PushPullError::DistanceTooSmall},
      {"infinite distance", false, kBoxTop, inf, false, PushPullError::DistanceTooSmall},
      {"minus infinity", false, kBoxTop, -inf, false, PushPullError::DistanceTooSmall},
      {"below the tolerance", false, kBoxTop, 5e-10, false, PushPullError::DistanceTooSmall},
      {"push by the whole height", false, kBoxTop, -1.0, false, PushPullError::WouldVanish},
      {"push past the bottom", false, kBoxTop, -3.0, false, PushPullError::WouldVanish},
      {"replay skips the vanishing check", false, kBoxTop, -1.0, true, PushPullError::NonManifoldResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Object o = c.open ? kernel::testing::make_open_box() : make_box();
    auto r = run(o, c.face, c.distance, c.replay);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected);
  }
}

TEST(PushPull, BoxTopMovesInPlace) {
  for (double d : {1.0, -0.5, 1e-9}) {
    SCOPED_TRACE(d);
    Object o = make_box();
    auto r = run(o, kBoxTop, d);
    ASSERT_TRUE(r.has_value()) << error_message(r.error());
    EXPECT_EQ(*r, (PushPullReport{{}, {}, kBoxTop, false}));
    EXPECT_EQ(o.faces.size(), 6u);
    EXPECT_NEAR(o.faces.at(kBoxTop).plane.d, 1.0 + d, 1e-12);
    for (const auto& [k, v] : o.vertices) {
      if (v.pos.z > 0.5) {
        EXPECT_NEAR(v.pos.z, 1.0 + d, 1e-12);
      }
    }
  }
}

TEST(PushPull, LShapedUpperEnd) {
  // The upper end (y = 2) is pushed towards the step at y = 1.
  struct Case {
    double distance;
    std::size_t faces;
    std::size_t removed;
    std::optional<PushPullError> error;
  };
  const Case cases[] = {
      {-0.5, 8, 0, std::nullopt},                      // in place
      {-1.0, 7, 1, std::nullopt},                      // lands on the step: its riser collapses
      {-1.5, 0, 0, PushPullError::NonManifoldResult},  // would pass the step's corner
      {0.75, 8, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    Object o = l_prism();
    auto r = run(o, kLUpperEnd, c.distance);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << error_message(r.error());
    EXPECT_EQ(o.faces.size(), c.faces);
    EXPECT_EQ(r->removed_walls.size(), c.removed);
    EXPECT_TRUE(r->walls.empty());
    EXPECT_NEAR(o.faces.at(kLUpperEnd).plane.d, 2.0 + c.distance, 1e-12);
  }
}

TEST(PushPull, SlantedRoofGrowsOneWall) {
  Object o = slanted_roof_prism();
  const Object before = o;
  const FaceId top{2, 1};
  auto r = run(o, top, 0.5);
  ASSERT_TRUE(r.has_value()) << error_message(r.error());
  ASSERT_EQ(r->walls.size(), 1u);
  EXPECT_TRUE(r->walls_created);
  EXPECT_EQ(r->face, top);
  EXPECT_EQ(o.faces.size(), 7u);
  const Face& wall = o.faces.at(r->walls[0]);
  EXPECT_NEAR(wall.plane.normal.x, 1.0, 1e-12);  // vertical at x = 1, facing the roof side
  EXPECT_NEAR(o.faces.at(top).plane.d, 1.5, 1e-12);
  // The three vertical sides were stretched to the new height.
  for (const auto& [k, v] : o.vertices) EXPECT_LE(v.pos.z, 1.5 + 1e-12);

  // Its inverse removes exactly that wall and puts every position back.
  auto undo = collapse_step(o, r->walls, top, 0.5);
  ASSERT_TRUE(undo.has_value()) << error_message(undo.error());
  expect_valid_solid(o);
  EXPECT_EQ(undo->removed_walls, r->walls);
  EXPECT_FALSE(undo->walls_created);
  EXPECT_EQ(counts(o), counts(before));
  std::vector<std::tuple<double, double, double>> a, b;
  for (const auto& [k, v] : o.vertices) a.emplace_back(v.pos.x, v.pos.y, v.pos.z);
  for (const auto& [k, v] : before.vertices) b.emplace_back(v.pos.x, v.pos.y, v.pos.z);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
}

TEST(PushPull, SlantedRoofPushedDownGrowsAStep) {
  Object o = slanted_roof_prism();
  auto r = run(o, FaceId{2, 1}, -0.5);
  ASSERT_TRUE(r.has_value()) << error_message(r.error());
  EXPECT_EQ(r->walls.size(), 1u);
  EXPECT_TRUE(r->walls_created);
}

TEST(PushPull, AdjacentWallsShareTheirVerticalEdges) {
  Object o = frustum();
  const FaceId top{2, 1};
  auto r = run(o, top, 0.5);
  ASSERT_TRUE(r.has_value()) << error_message(r.error());
  EXPECT_EQ(r->walls.size(), 4u);
  EXPECT_EQ(o.faces.size(), 10u);
  EXPECT_EQ(o.vertices.size(), 12u);  // four corners copied once each
  auto undo = collapse_step(o, r->walls, top, 0.5);
  ASSERT_TRUE(undo.has_value()) << error_message(undo.error());
  expect_valid_solid(o);
  EXPECT_EQ(o.faces.size(), 6u);
  EXPECT_EQ(o.vertices.size(), 8u);
}

TEST(PushPull, CollapseStepRefusals) {
  Object o = frustum();
  const FaceId top{2, 1};
  auto r = run(o, top, 0.3);
  ASSERT_TRUE(r.has_value());
  const Object pulled = o;
  struct Case {
    const char* what;
    std::vector<FaceId> walls;
    FaceId face;
    double distance;
    PushPullError expected;
  };
  const Case cases[] = {
      {"a wall named twice",
       {r->walls[0], r->walls[0], r->walls[1], r->walls[2], r->walls[3]},
       top,
       0.3,
       PushPullError::NonManifoldResult},
      {"a wall missing", {r->walls[0], r->walls[1], r->walls[2]}, top, 0.3, PushPullError::NonManifoldResult},
      {"the wrong distance", r->walls, top, 0.2, PushPullError::NonManifoldResult},
      {"a dead face", r->walls, FaceId{40, 1}, 0.3, PushPullError::UnknownFace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto u = collapse_step(o, c.walls, c.face, c.distance);
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error(), c.expected);
    EXPECT_EQ(o, pulled);
  }
}

TEST(PushPull, BlockPushedOntoItsStepCollapses) {
  const FaceId block_top{11, 1};
  {
    Object o = box_with_block();
    ASSERT_EQ(o.faces.size(), 11u);
    auto r = run(o, block_top, -0.5);
    ASSERT_TRUE(r.has_value()) << error_message(r.error());
    EXPECT_EQ(r->removed_walls.size(), 4u);
    EXPECT_TRUE(r->walls.empty());
    EXPECT_FALSE(r->walls_created);
    EXPECT_EQ(o.faces.size(), 7u);
    // The block's top now shares its edges with the box top around it.
    for (HalfEdgeId h : o.loop_half_edges(o.faces.at(block_top).outer_loop)) {
      EXPECT_EQ(twin_face(o, h), (FaceId{2, 1}));
    }
  }
  {
    Object o = box_with_block();
    auto r = run(o, block_top, -0.4);  // not onto the step: moves in place
    ASSERT_TRUE(r.has_value()) << error_message(r.error());
    EXPECT_TRUE(r->removed_walls.empty());
    EXPECT_EQ(o.faces.size(), 11u);
  }
}

TEST(PushPull, CylinderFacetChangesTheRadius) {
  Object o = cylinder(24);
  const FaceId facet{3, 1};
  auto r = run(o, facet, 0.25);
  ASSERT_TRUE(r.has_value()) << error_message(r.error());
  EXPECT_EQ(*r, (PushPullReport{{}, {}, facet, false}));
  EXPECT_EQ(o.faces.size(), 26u);
  std::size_t claimed = 0;
  for (const auto& [k, f] : o.faces) {
    if (!f.surface()) continue;
    ++claimed;
    EXPECT_EQ(f.surface()->radius, 1.25);
  }
  EXPECT_EQ(claimed, 24u);
  for (const auto& [k, v] : o.vertices) EXPECT_NEAR(radial(v.pos), 1.25, 1e-12);
}

TEST(PushPull, BoreFacetShrinksTheBore) {
  struct Case {
    double distance;
    std::optional<PushPullError> error;
    double radius;
  };
  const Case cases[] = {
      {1.0, PushPullError::RadiusVanishes, 0},  // the facet would pass the axis
      {1.5, PushPullError::RadiusVanishes, 0},
      {0.5, std::nullopt, 0.5},
      {-0.5, std::nullopt, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    Object o = bored_block();
    auto r = run(o, FaceId{7, 1}, c.distance);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << error_message(r.error());
    EXPECT_EQ(o.faces.at(FaceId{7, 1}).surface()->radius, c.radius);
    EXPECT_EQ(o.faces.at(FaceId{30, 1}).surface()->radius, c.radius);
  }
  // Grown until it breaks through the block's sides.
  Object o = bored_block();
  auto r = run(o, FaceId{7, 1}, -1.5);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), PushPullError::NonManifoldResult);
}

TEST(PushPull, RoundedCornerUnderASlantedTopCannotBeOffset) {
  // Profile (0,0) (2,0) (2,1), a quarter arc of 6 facets about (1,1) to (1,2), then (0,2); the
  // top lies in the plane z = 1 + 0.5 x. Resizing the arc would lift its corners off that plane
  // while the square corners stay on it.
  std::vector<Point3> ring = {{0, 0, 0}, {2, 0, 0}};
  for (int i = 0; i <= 6; ++i) {
    const double a = std::numbers::pi / 2 * i / 6;
    ring.push_back({1 + std::cos(a), 1 + std::sin(a), 0});
  }
  ring.push_back({0, 2, 0});
  const std::size_t n = ring.size();
  std::vector<Point3> pts = ring;
  for (const Point3& p : ring) pts.push_back({p.x, p.y, 1 + 0.5 * p.x});
  std::vector<IndexRing> faces(2);
  std::vector<std::optional<SurfaceRef>> surfaces(2);
  for (std::size_t i = n; i-- > 0;) faces[0].push_back(i);
  for (std::size_t i = 0; i < n; ++i) faces[1].push_back(n + i);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1) % n;
    faces.push_back({i, j, n + j, n + i});
    const bool arc = i >= 2 && i < 8;
    surfaces.push_back(arc ? std::optional(SurfaceRef{{1, 1, 0}, {0, 0, 1}, 1.0}) : std::nullopt);
  }
  Object o = polyhedron(pts, faces, {}, surfaces);
  expect_valid_solid(o);
  auto r = run(o, FaceId{5, 1}, 0.1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), PushPullError::WallNeighborNonPlanar);
}

// A shaft: a journal of radius 1 (z 0..1), a collar of radius 2 (z 1..2) and a second journal of
// radius 1 (z 2..3) on the same axis. Both journals claim the same cylinder.
Object shaft(std::size_t n) {
  std::vector<Point3> pts;
  auto ring = [&](double r, double z) {
    const std::size_t start = pts.size();
    for (std::size_t i = 0; i < n; ++i) {
      const double a = 2 * std::numbers::pi * static_cast<double>(i) / n;
      pts.push_back({r * std::cos(a), r * std::sin(a), z});
    }
    return start;
  };
  const std::size_t a0 = ring(1, 0), a1 = ring(1, 1), b1 = ring(2, 1), b2 = ring(2, 2), c2 = ring(1, 2),
                    c3 = ring(1, 3);
  std::vector<IndexRing> faces;
  std::vector<std::vector<IndexRing>> holes;
  std::vector<std::optional<SurfaceRef>> surfaces;
  auto ring_idx = [&](std::size_t s, bool reversed) {
    IndexRing r;
    for (std::size_t i = 0; i < n; ++i) r.push_back(s + (reversed ? n - 1 - i : i));
    return r;
  };
  auto add = [&](IndexRing outer, std::vector<IndexRing> hs, std::optional<SurfaceRef> s) {
    faces.push_back(std::move(outer));
    holes.push_back(std::move(hs));
    surfaces.push_back(s);
  };
  auto band = [&](std::size_t lo, std::size_t hi, double r) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = (i + 1) % n;
      add({lo + i, lo + j, hi + j, hi + i}, {}, SurfaceRef{{0, 0, 0}, {0, 0, 1}, r});
    }
  };
  add(ring_idx(a0, true), {}, std::nullopt);
  band(a0, a1, 1);
  add(ring_idx(b1, true), {ring_idx(a1, false)}, std::nullopt);
  band(b1, b2, 2);
  add(ring_idx(b2, false), {ring_idx(c2, true)}, std::nullopt);
  band(c2, c3, 1);
  add(ring_idx(c3, false), {}, std::nullopt);
  return polyhedron(pts, faces, holes, surfaces);
}

TEST(PushPull, OnlyTheConnectedCylinderIsOffset) {
  const std::size_t n = 16;
  Object o = shaft(n);
  const FaceId lower_facet{2, 1};
  auto r = run(o, lower_facet, 0.25);
  ASSERT_TRUE(r.has_value()) << error_message(r.error());
  std::size_t grown = 0, kept = 0;
  for (const auto& [k, f] : o.faces) {
    if (!f.surface() || f.surface()->radius == 2.0) continue;
    const double z = o.loop_positions(f.outer_loop)[0].z;
    if (z < 1.5) {
      EXPECT_EQ(f.surface()->radius, 1.25);
      ++grown;
    } else {
      EXPECT_EQ(f.surface()->radius, 1.0);
      ++kept;
    }
  }
  EXPECT_EQ(grown, n);
  EXPECT_EQ(kept, n);
  for (const auto& [k, v] : o.vertices) {
    if (v.pos.z > 2.5) {
      EXPECT_NEAR(radial(v.pos), 1.0, 1e-12);
    }
  }
  EXPECT_EQ(connected_cylinder_faces(o, lower_facet).size(), n);
}

// `solid` plus a box [lo, hi] as a second shell of the same object.
Object with_box_shell(const Object& solid, const Point3& lo, const Point3& hi) {
  std::vector<Point3> pts;
  std::vector<IndexRing> faces;
  std::vector<std::vector<IndexRing>> holes;
  std::vector<std::optional<SurfaceRef>> surfaces;
  std::map<VertexId, std::size_t> index;
  for (const auto& [k, f] : solid.faces) {
    faces.push_back(rebuild_component_loop_indices(solid, f.outer_loop, pts, index));
    holes.emplace_back();
    for (LoopLink l : f.holes()) holes.back().push_back(rebuild_component_loop_indices(solid, l, pts, index));
    surfaces.push_back(f.surface());
  }
  const std::size_t base = pts.size();
  for (const Point3& p : kernel::testing::box_points(lo, hi)) pts.push_back(p);
  for (IndexRing r : kernel::testing::box_faces()) {
    for (auto& i : r) i += base;
    faces.push_back(r);
    holes.emplace_back();
    surfaces.push_back(std::nullopt);
  }
  Object o = polyhedron(pts, faces, holes, surfaces);
  const std::vector<FaceId> all = o.faces.key_list();
  const auto split = all.begin() + static_cast<std::ptrdiff_t>(solid.faces.size());
  for (ShellId s : o.shells.key_list()) o.shells.remove(s);
  o.shells.insert(Shell{{all.begin(), split}});
  o.shells.insert(Shell{{split, all.end()}});
  return o;
}

// A 24-facet cylinder of radius 1 with a small box just outside it.
Object cylinder_beside_box() { return with_box_shell(cylinder(24), {1.2, -0.05, 0.4}, {1.3, 0.05, 0.6}); }

TEST(PushPull, WallsMustNotSweepOverOrCutMaterial) {
  // A loose box above the slanted-roof prism's top (z = 1, x in [0,1]).
  struct Case {
    const char* what;
    Point3 lo, hi;
    double distance;
    bool ok;
  };
  const Case cases[] = {
      {"box inside the swept slab", {0.2, 0.2, 1.2}, {0.4, 0.4, 1.3}, 0.5, false},
      {"box cut by the moved top", {0.2, 0.2, 1.3}, {0.4, 0.4, 1.7}, 0.5, false},
      {"box beyond the reach of the pull", {0.2, 0.2, 1.2}, {0.4, 0.4, 1.3}, 0.1, true},
      {"box beside the footprint", {-0.6, 0.2, 1.2}, {-0.4, 0.4, 1.3}, 0.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Object o = with_box_shell(slanted_roof_prism(), c.lo, c.hi);
    expect_valid_solid(o);
    auto r = run(o, FaceId{2, 1}, c.distance);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error(), PushPullError::NonManifoldResult);
    }
  }
}

TEST(PushPull, CylinderOffsetMustNotSwallowAnotherShell) {
  {
    Object o = cylinder_beside_box();
    expect_valid_solid(o);
    auto r = run(o, FaceId{3, 1}, 0.5);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), PushPullError::NonManifoldResult);
  }
  {
    // Growing short of the box is fine; replay skips the guard.
    Object o = cylinder_beside_box();
    EXPECT_TRUE(run(o, FaceId{3, 1}, 0.1).has_value());
    Object p = cylinder_beside_box();
    EXPECT_TRUE(run(p, FaceId{3, 1}, 0.5, true).has_value());
  }
}

// --- guards ------------------------------------------------------------------------------------

// Loose squares (no solid) for contact tests, built unchecked.
Object squares(const std::vector<std::vector<Point3>>& rings) {
  std::vector<Point3> pts;
  std::vector<FaceInput> faces;
  for (const auto& r : rings) {
    FaceInput f;
    for (const Point3& p : r) {
      f.outer.push_back(pts.size());
      pts.push_back(p);
    }
    f.plane = *Plane::from_polygon(r);
    faces.push_back(f);
  }
  return Object::from_faces_with_holes(pts, faces);
}

TEST(SweepGuard, FacesImproperlyContact) {
  const std::vector<Point3> floor = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  struct Case {
    const char* what;
    std::vector<Point3> other;
    bool contact;
  };
  const Case cases[] = {
      {"crosses the floor's interior", {{1, 0.5, -1}, {1, 1.5, -1}, {1, 1.5, 1}, {1, 0.5, 1}}, true},
      {"stands on the floor", {{1, 0.5, 0}, {1, 1.5, 0}, {1, 1.5, 1}, {1, 0.5, 1}}, true},
      {"touches it at one corner", {{1, 1, 0}, {1, 3, 1}, {1, 3, 2}}, true},
      {"floats above", {{1, 0.5, 0.5}, {1, 1.5, 0.5}, {1, 1.5, 1}, {1, 0.5, 1}}, false},
      {"beside it", {{3, 0.5, -1}, {3, 1.5, -1}, {3, 1.5, 1}, {3, 0.5, 1}}, false},
      {"overlaps it in its plane", {{1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Object o = squares({floor, c.other});
    EXPECT_EQ(faces_improperly_contact(o, FaceId{1, 1}, FaceId{2, 1}), c.contact);
    EXPECT_EQ(faces_improperly_contact(o, FaceId{2, 1}, FaceId{1, 1}), c.contact);
  }
  // Neighbours in a solid meet only along shared edges and corners.
  Object box = make_box();
  for (FaceId f : box.faces.keys()) {
    for (FaceId g : box.faces.keys()) {
      if (f != g) {
        EXPECT_FALSE(faces_improperly_contact(box, f, g));
      }
    }
  }
}

TEST(SweepGuard, PointInShellFaces) {
  Object box = make_box();
  std::vector<FaceGeom> geom;
  for (FaceId f : box.faces.keys()) geom.push_back(face_geom(box, f));
  struct Case {
    Point3 p;
    bool inside;
  };
  const Case cases[] = {
      {{0.5, 0.5, 0.5}, true},
      {{0.1, 0.9, 0.2}, true},
      {{1.5, 0.5, 0.5}, false},
      {{0.5, 0.5, -2}, false},
      {{-5, -5, -5}, false},
      // On the top face the face itself lies at t = 0 (behind); on the bottom face the top is ahead.
      {{0.5, 0.5, 1.0}, false},
      {{0.5, 0.5, 0.0}, true},
      // The first ray runs exactly through the top face's edge y = 1; the second decides.
      {{0.5 - 0.5 * 0.4651, 1 - 0.5 * 0.7345, 1 - 0.5 * 0.4949}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(point_in_shell_faces(geom, c.p), c.inside) << c.p.debug();
  EXPECT_FALSE(point_in_shell_faces({}, {0, 0, 0}));
  const RayCast grazing =
      shell_face_ray_cast(geom, {0.5 - 0.5 * 0.4651, 1 - 0.5 * 0.7345, 1 - 0.5 * 0.4949}, {0.4651, 0.7345, 0.4949});
  EXPECT_TRUE(grazing.ambiguous);
  const RayCast clean = shell_face_ray_cast(geom, {0.5, 0.5, 0.5}, {0.4651, 0.7345, 0.4949});
  EXPECT_FALSE(clean.ambiguous);
  EXPECT_EQ(clean.crossings, 1u);
}

TEST(SweepGuard, PruningKeepsEveryAnswer) {
  // Every face of a cylinder and of a crossing pair, against every face, by the indexed search
  // and by the plain double loop.
  auto plain = [](const Object& o, const std::set<FaceId>& touched) {
    for (FaceId f : touched) {
      for (FaceId g : o.faces.keys()) {
        if (g == f || (touched.contains(g) && !(f < g))) continue;
        if (faces_improperly_contact(o, f, g)) return true;
      }
    }
    return false;
  };
  Object cyl = cylinder(64);
  Object crossing = squares({{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}},
                             {{5, 5, 5}, {6, 5, 5}, {6, 6, 5}},
                             {{1, 0.5, -1}, {1, 1.5, -1}, {1, 1.5, 1}, {1, 0.5, 1}}});
  for (const Object* o : {&cyl, &crossing}) {
    for (FaceId f : o->faces.keys()) {
      const std::set<FaceId> one{f};
      EXPECT_EQ(any_improper_contact(*o, one), plain(*o, one));
    }
    const auto keys = o->faces.key_list();
    const std::set<FaceId> all(keys.begin(), keys.end());
    EXPECT_EQ(any_improper_contact(*o, all), plain(*o, all));
  }
}

TEST(SweepGuard, PullIntoAnObstacleIsRefused) {
  // A U-shaped channel: the floor of the slot between the prongs is raised until it passes the
  // prongs' tops.
  auto o = from_extrusion(doctest::profile_of({doctest::P(0, 0), doctest::P(3, 0), doctest::P(3, 2), doctest::P(2, 2),
                                               doctest::P(2, 1), doctest::P(1, 1), doctest::P(1, 2), doctest::P(0, 2)}),
                          1.0);
  ASSERT_TRUE(o.has_value());
  const FaceId slot_floor{7, 1};  // y = 1 between the prongs, facing +y
  Object ok = *o;
  EXPECT_TRUE(run(ok, slot_floor, 0.5).has_value());
  Object flush = *o;
  auto r = run(flush, slot_floor, 1.0);  // level with the prong tops: the side walls collapse
  ASSERT_TRUE(r.has_value()) << error_message(r.error());
  Object past = *o;
  r = run(past, slot_floor, 1.5);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), PushPullError::NonManifoldResult);
}

// --- refit and point on segment ----------------------------------------------------------------

TEST(PushPull, PointOnSegment) {
  struct Case {
    Point3 p, a, b;
    bool on;
  };
  const Case cases[] = {
      {{0.5, 0, 0}, {0, 0, 0}, {1, 0, 0}, true},
      {{0.5, 5e-10, 0}, {0, 0, 0}, {1, 0, 0}, true},
      {{0.5, 2e-9, 0}, {0, 0, 0}, {1, 0, 0}, false},
      {{1 + 5e-10, 0, 0}, {0, 0, 0}, {1, 0, 0}, true},
      {{2, 0, 0}, {0, 0, 0}, {1, 0, 0}, false},
      // A segment shorter than 2^-26 is its start point.
      {{1e-8, 0, 0}, {0, 0, 0}, {1e-8, 0, 0}, false},
      {{0, 0, 0}, {0, 0, 0}, {1e-8, 0, 0}, true},
      {{std::nan(""), 0, 0}, {0, 0, 0}, {1, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(point_on_segment(c.p, c.a, c.b), c.on) << c.p.debug();
}

// --- topology dump -----------------------------------------------------------------------------

class DebugDump : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("ZUV_DEBUG_DUMP"); }
  static std::string dump_of(Object& o, FaceId f, double d) {
    ::testing::internal::CaptureStderr();
    (void)push_pull_impl(o, f, d, false);
    return ::testing::internal::GetCapturedStderr();
  }
};

constexpr const char* kPulledBoxDump =
    R"(V VertexId(1v1) pos=Point3 { x: 0.0, y: 0.0, z: 0.0 }
V VertexId(2v1) pos=Point3 { x: 1.0, y: 0.0, z: 0.0 }
V VertexId(3v1) pos=Point3 { x: 0.0, y: 1.0, z: 0.0 }
V VertexId(4v1) pos=Point3 { x: 1.0, y: 1.0, z: 0.0 }
V VertexId(5v1) pos=Point3 { x: 0.0, y: 0.0, z: 2.5 }
V VertexId(6v1) pos=Point3 { x: 1.0, y: 0.0, z: 2.5 }
V VertexId(7v1) pos=Point3 { x: 0.0, y: 1.0, z: 2.5 }
V VertexId(8v1) pos=Point3 { x: 1.0, y: 1.0, z: 2.5 }
F FaceId(1v1) outer_loop=LoopId(1v1) normal=Vec3 { x: 0.0, y: 0.0, z: -1.0 }
F FaceId(2v1) outer_loop=LoopId(2v1) normal=Vec3 { x: 0.0, y: 0.0, z: 1.0 }
F FaceId(3v1) outer_loop=LoopId(3v1) normal=Vec3 { x: 0.0, y: -1.0, z: 0.0 }
F FaceId(4v1) outer_loop=LoopId(4v1) normal=Vec3 { x: 0.0, y: 1.0, z: 0.0 }
F FaceId(5v1) outer_loop=LoopId(5v1) normal=Vec3 { x: -1.0, y: 0.0, z: 0.0 }
F FaceId(6v1) outer_loop=LoopId(6v1) normal=Vec3 { x: 1.0, y: 0.0, z: 0.0 }
)";

TEST_F(DebugDump, PulledBoxWritesEveryRecord) {
  setenv("ZUV_DEBUG_DUMP", "", 1);
  Object o = make_box();
  const std::string out = dump_of(o, kBoxTop, 1.5);
  EXPECT_EQ(out, o.debug_dump());
  EXPECT_EQ(out.substr(0, std::string(kPulledBoxDump).size()), kPulledBoxDump);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 8 + 6 + 6 + 24);
  EXPECT_NE(out.find("\nL LoopId(1v1) face=FaceId(1v1) first=HalfEdgeId(1v1)\n"), std::string::npos);
  EXPECT_NE(out.find("\nHE HalfEdgeId(1v1) origin=VertexId(1v1) twin=Some(HalfEdgeId("), std::string::npos);
}

// Box [0,1]^3 with the tetrahedron at its corner (0,0,0) cut off below the top: the cut face
// meets the top face only at the corner (0,0,1) (vertex 1), so pulling the top up moves that
// corner in place, leaves the cut face off its plane and fails the final validation.
Object box_with_corner_cut_below_top() {
  const std::vector<Point3> pts = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1},   {0, 1, 1}, {0.5, 0, 0},
                                   {1, 0, 0}, {1, 1, 0}, {0, 0.5, 0}, {0, 1, 0}};
  return polyhedron(pts,
                    {{0, 1, 2, 3}, {4, 7, 8, 6, 5}, {4, 5, 1, 0}, {5, 6, 2, 1}, {6, 8, 3, 2}, {8, 7, 0, 3}, {0, 7, 4}});
}

TEST_F(DebugDump, WrittenBeforeTheFinalValidation) {
  setenv("ZUV_DEBUG_DUMP", "", 1);
  Object o = box_with_corner_cut_below_top();
  const Object before = o;
  ::testing::internal::CaptureStderr();
  const auto r = run(o, FaceId{1, 1}, 1.0);
  const std::string out = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), PushPullError::NonManifoldResult);
  EXPECT_EQ(o, before);
  // The edited copy as it stood when the validation refused it: the corner already moved up.
  EXPECT_TRUE(out.starts_with("V VertexId(1v1) pos=Point3 { x: 0.0, y: 0.0, z: 2.0 }\n")) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 9 + 7 + 7 + 28);
}

TEST_F(DebugDump, SilentOnRefusalsAndWithoutValidText) {
  struct Case {
    const char* value;  // null: unset
    FaceId face;
    double distance;
  };
  const Case cases[] = {
      {"1", kBoxTop, -1.0},  // refused: would vanish
      {"1", kBoxTop, std::nan("")},
      {nullptr, kBoxTop, 1.0},     // not set
      {"\xff\xfe", kBoxTop, 1.0},  // not valid text
  };
  for (const Case& c : cases) {
    if (c.value) {
      setenv("ZUV_DEBUG_DUMP", c.value, 1);
    } else {
      unsetenv("ZUV_DEBUG_DUMP");
    }
    Object o = make_box();
    EXPECT_EQ(dump_of(o, c.face, c.distance), "");
  }
  // The cylinder offset never writes the dump.
  setenv("ZUV_DEBUG_DUMP", "1", 1);
  Object cyl = cylinder(8);
  EXPECT_EQ(dump_of(cyl, FaceId{3, 1}, 0.1), "");
}

}  // namespace
}  // namespace zuv::kernel::ops
