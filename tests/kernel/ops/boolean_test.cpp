// Booleans and plane slicing: check orders, keep/flip cases, shells and cavities, volumes, the
// plain search as the oracle of the culled one, and operands rotated and nudged at random.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <span>
#include <string>

#include "kernel/ops/boolean.hpp"
#include "kernel/ops/face_merge.hpp"
#include "kernel/ops/slice.hpp"
#include "kernel/ops/split_solids.hpp"
#include "kernel/solid_helpers.hpp"
#include "support/solids.hpp"

namespace zuv::kernel::boolean {
namespace {

using fixtures::CylinderSpec;
using fixtures::make_cylinder;
using kernel::testing::expect_valid_solid;
using kernel::testing::make_box;
using kernel::testing::make_open_box;
using ops::BooleanErrorKind;

using fixtures::volume;

// Both searches, which must agree exactly; the culled one is returned.
std::expected<Object, BooleanError> run(std::uint8_t op, const Object& a, const Object& b,
                                        const Transform& t = Transform::identity()) {
  auto fast = execute(op, a, b, t, Search::Indexed);
  auto plain = execute(op, a, b, t, Search::Plain);
  EXPECT_EQ(fast.has_value(), plain.has_value());
  if (fast && plain) {
    EXPECT_TRUE(*fast == *plain) << "culled search differs from the plain one";
  }
  if (!fast && !plain) {
    EXPECT_EQ(fast.error(), plain.error());
  }
  return fast;
}

double prism_volume(int n, double r, double h) { return 0.5 * n * r * r * std::sin(2.0 * std::numbers::pi / n) * h; }

TEST(Boolean, ResultsOfThePartsEdgeCases) {
  struct Case {
    const char* name;
    std::uint8_t op;
    Object a, b;
    double volume;
    std::size_t shells;
  };
  const Case cases[] = {
      {"shared-face union", kUnion, make_box(), make_box({1, 0, 0}, {2, 1, 1}), 2.0, 1},
      {"identical union", kUnion, make_box(), make_box(), 1.0, 1},
      {"overlapping union", kUnion, make_box({0, 0, 0}, {2, 2, 2}), make_box({1, 1, 1}, {3, 3, 3}), 15.0, 1},
      {"pocket", kSubtract, make_box({0, 0, 0}, {3, 3, 2}), make_box({1, 1, 1}, {2, 2, 3}), 17.0, 1},
      {"through hole", kSubtract, make_box({0, 0, 0}, {3, 3, 1}), make_box({1, 1, -1}, {2, 2, 2}), 8.0, 1},
      {"inner cavity", kSubtract, make_box({0, 0, 0}, {3, 3, 3}), make_box({1, 1, 1}, {2, 2, 2}), 26.0, 2},
      {"overlap intersect", kIntersect, make_box({0, 0, 0}, {2, 2, 2}), make_box({1, 1, 1}, {3, 3, 3}), 1.0, 1},
      {"contained intersect", kIntersect, make_box({0, 0, 0}, {3, 3, 3}), make_box({1, 1, 1}, {2, 2, 2}), 1.0, 1},
      {"disjoint union", kUnion, make_box(), make_box({2, 0, 0}, {3, 1, 1}), 2.0, 2},
      {"cylinder drilled through a box", kSubtract, make_box({-1, -1, 0}, {1, 1, 1}),
       make_cylinder({.segments = 32, .radius = 0.5, .height = 2.0, .centre = {0, 0, -0.5}}),
       4.0 - prism_volume(32, 0.5, 1.0), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.op, c.a, c.b);
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    expect_valid_solid(*r);
    EXPECT_NEAR(volume(*r), c.volume, 1e-9);
    EXPECT_EQ(r->shells.size(), c.shells);
  }
}

TEST(Boolean, RefusalsInCheckOrder) {
  const Object box = make_box();
  const Object open = make_open_box();
  struct Case {
    const char* name;
    std::uint8_t op;
    Object a, b;
    Transform t;
    BooleanError error;
    const char* message;
  };
  const Case cases[] = {
      {"both open", kUnion, open, open, Transform::identity(), BooleanError::operand_not_solid(ops::Operand::A),
       "boolean operand A is not watertight"},
      {"second open", kUnion, box, open, Transform::diagonal(1, 1, 0), BooleanError::operand_not_solid(ops::Operand::B),
       "boolean operand B is not watertight"},
      {"flattening", kUnion, box, box, Transform::diagonal(1, 1, 0), BooleanErrorKind::SingularTransform,
       "operand transform is singular"},
      {"mirror", kUnion, box, box, Transform::diagonal(-1, 1, 1), BooleanErrorKind::SingularTransform,
       "operand transform is singular"},
      {"self subtract", kSubtract, box, box, Transform::identity(), BooleanErrorKind::EmptyResult,
       "boolean result is empty"},
      {"disjoint intersect", kIntersect, box, make_box({2, 2, 2}, {3, 3, 3}), Transform::identity(),
       BooleanErrorKind::EmptyResult, "boolean result is empty"},
      {"edge contact union", kUnion, box, make_box({1, 1, 0}, {2, 2, 1}), Transform::identity(),
       BooleanErrorKind::DegenerateContact, "operands touch degenerately; no manifold result exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.op, c.a, c.b, c.t);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(BooleanError::operand_not_solid(ops::Operand::B).debug(), "OperandNotSolid { which: B }");
}

TEST(Boolean, TransformPlacesTheSecondOperandAndInheritanceFollowsSources) {
  Object a = make_box({0, 0, 0}, {2, 2, 2});
  a.material = MaterialId{3, 1};
  Object b = make_box();
  for (auto [k, f] : b.faces) f.material = MaterialId{7, 1};
  auto r = run(kSubtract, a, b, Transform::translation({1.5, 1.5, 1.5}));
  ASSERT_TRUE(r.has_value());
  expect_valid_solid(*r);
  EXPECT_NEAR(volume(*r), 8.0 - 0.125, 1e-12);
  EXPECT_EQ(r->material, a.material);
  std::size_t from_b = 0;
  for (const auto& [k, f] : r->faces) from_b += f.material == MaterialId{7, 1};
  EXPECT_EQ(from_b, 3u);  // the three walls of the corner notch
}

// Random rotations and tiny offsets: every answer is a valid solid with a consistent volume
// (|A ∪ B| + |A ∩ B| = |A| + |B|, |A − B| = |A| − |A ∩ B|) or a refusal.
TEST(Boolean, RotatedAndNudgedOperandsGiveValidSolidsOrRefusals) {
  std::mt19937_64 rng(19);
  std::uniform_real_distribution<double> angle(0.0, 2.0 * std::numbers::pi);
  std::uniform_int_distribution<int> exponent(-13, -7);
  const Object a = make_box({0, 0, 0}, {2, 2, 2});
  const Object cyl = make_cylinder({.segments = 16, .radius = 0.6, .height = 1.6, .centre = {0, 0, -0.8}});
  const Object cube = make_box({-0.7, -0.7, -0.7}, {0.7, 0.7, 0.7});
  std::size_t answered = 0;
  for (int i = 0; i < 40; ++i) {
    const Object& b = (i % 2) ? cyl : cube;
    const Vec3 axis{std::cos(angle(rng)), std::sin(angle(rng)), std::cos(angle(rng))};
    auto rot = Transform::rotation(axis, angle(rng));
    ASSERT_TRUE(rot.has_value());
    const double nudge = std::pow(10.0, exponent(rng));
    // Centre B on a corner, an edge midpoint or the top face, nudged by a tiny amount.
    const Vec3 centres[] = {{2, 2, 2}, {1, 2, 2}, {1, 1, 2}};
    const Transform t = rot->then(Transform::translation(centres[i % 3] + Vec3{nudge, -nudge, nudge}));
    const double vb = volume(b);
    auto u = run(kUnion, a, b, t);
    auto s = run(kSubtract, a, b, t);
    auto x = run(kIntersect, a, b, t);
    for (const auto* r : {&u, &s, &x}) {
      if (*r)
        expect_valid_solid(**r);
      else
        EXPECT_EQ(r->error().kind, BooleanErrorKind::DegenerateContact) << r->error().debug();
    }
    if (u && s && x) {
      ++answered;
      EXPECT_NEAR(volume(*u) + volume(*x), 8.0 + vb, 1e-7);
      EXPECT_NEAR(volume(*s), 8.0 - volume(*x), 1e-7);
    }
  }
  EXPECT_GT(answered, 30u);
}

// Near-collinear crossings: a box turned by tiny angles about z, so its walls meet A's walls at
// slivers of an angle, and shifted by amounts around the merge distance.
TEST(Boolean, NearlyAlignedOperandsGiveValidSolidsOrRefusals) {
  const Object a = make_box({0, 0, 0}, {2, 2, 2});
  const Object b = make_box({1, 1, 1}, {3, 3, 3});
  const double angles[] = {1e-13, 1e-11, 1e-10, 3e-10, 1e-9, 1e-8, 1e-6};
  const double shifts[] = {0.0, 1e-12, 5e-10, 2e-9, 1e-7};
  std::size_t valid = 0;
  for (double angle : angles)
    for (double shift : shifts) {
      SCOPED_TRACE(std::to_string(angle) + " " + std::to_string(shift));
      auto rot = Transform::rotation({0, 0, 1}, angle);
      ASSERT_TRUE(rot.has_value());
      const Transform t = Transform::translation({-2, -2, -2})
                              .then(*rot)
                              .then(Transform::translation({2 + shift, 2 - shift, 2 + shift}));
      for (std::uint8_t op : {kUnion, kSubtract, kIntersect}) {
        auto r = run(op, a, b, t);
        if (!r) {
          EXPECT_EQ(r.error().kind, BooleanErrorKind::DegenerateContact);
          continue;
        }
        ++valid;
        expect_valid_solid(*r);
        const double expected = op == kUnion ? 15.0 : op == kSubtract ? 7.0 : 1.0;
        EXPECT_NEAR(volume(*r), expected, 1e-6);
      }
    }
  EXPECT_GT(valid, 0u);
}

// Cuts each tool from the plate in turn, as a command does (its coplanar faces merged again when
// `merge` says so, then split into solids): each step must give the plain search's result, a
// valid solid and a volume that agrees with the intersection's.
void drill_in_turn(Object& plate, std::span<const std::pair<Object, Transform>> tools, bool merge) {
  for (std::size_t step = 0; step < tools.size(); ++step) {
    SCOPED_TRACE("tool " + std::to_string(step));
    const auto& [tool, t] = tools[step];
    auto cut = run(kSubtract, plate, tool, t);
    ASSERT_TRUE(cut.has_value()) << cut.error().debug();
    auto common = run(kIntersect, plate, tool, t);
    ASSERT_TRUE(common.has_value()) << common.error().debug();
    expect_valid_solid(*cut);
    EXPECT_NEAR(volume(*cut), volume(plate) - volume(*common), 1e-9);
    if (merge) ops::merge_coplanar_faces(*cut, ops::coplanar_edge_segments(plate));
    auto parts = split_solids(*cut);
    ASSERT_EQ(parts.size(), 1u);
    plate = std::move(parts.front());
  }
}

// A plate drilled one tool at a time, its faces merged and split as a command does: holes far
// from the tool, holes the tool crosses or swallows, an L-shaped hole, a notch through the
// outer edge, a blind pocket and tilted tools. Each step must give the plain search's result
// and a volume that agrees with the intersection's.
TEST(Boolean, DrilledPlateKeepsTheOracleResultHoleByHole) {
  std::vector<std::pair<Object, Transform>> tools;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      tools.emplace_back(
          make_cylinder({.segments = 16, .radius = 0.8, .height = 2.0, .centre = {1.5 + 3.0 * i, 1.5 + 3.0 * j, -0.5}}),
          Transform::identity());
  const Transform id = Transform::identity();
  tools.emplace_back(make_cylinder({.segments = 16, .radius = 0.8, .height = 2.0, .centre = {2.2, 1.5, -0.5}}), id);
  tools.emplace_back(make_box({-1, 4, -1}, {0.5, 5, 2}), id);
  tools.emplace_back(make_cylinder({.segments = 12, .radius = 0.4, .height = 2.0, .centre = {3, 3, 0.5}}), id);
  tools.emplace_back(make_box({5.8, 2.2, -1}, {6.2, 3.8, 2}), id);
  tools.emplace_back(make_box({5.8, 2.2, -1}, {6.6, 2.6, 2}), id);
  auto tilt = Transform::rotation({1, 1, 0}, 0.3);
  ASSERT_TRUE(tilt.has_value());
  tools.emplace_back(make_cylinder({.segments = 16, .radius = 0.3, .height = 4.0, .centre = {0, 0, -2}}),
                     tilt->then(Transform::translation({9.2, 6.0, 0.5})));
  tools.emplace_back(make_cylinder({.segments = 16, .radius = 0.3, .height = 4.0, .centre = {0, 0, -2}}),
                     Transform::rotation({0, 1, 0}, std::numbers::pi / 2)->then(Transform::translation({11, 3, 0.5})));
  tools.emplace_back(make_cylinder({.segments = 24, .radius = 2.0, .height = 2.0, .centre = {4.5, 4.5, -0.5}}), id);

  Object plate = make_box({0, 0, 0}, {10, 10, 1});
  drill_in_turn(plate, tools, true);
  if (HasFatalFailure()) return;
  std::size_t most_holes = 0;
  for (const auto& [k, f] : plate.faces) most_holes = std::max(most_holes, f.holes().size());
  EXPECT_GE(most_holes, 9u);
}

// A plate whose faces carry enough holes to be searched through a grid of hole boxes: tools
// that cut across a row of holes, sit between them, or cover a corner of the grid must still
// give the plain search's result and a consistent volume.
TEST(Boolean, PlateWithManyHolesKeepsTheOracleResult) {
  Object plate = make_box({0, 0, 0}, {10, 10, 1});
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      auto cut = execute(
          kSubtract, plate,
          make_cylinder({.segments = 8, .radius = 0.5, .height = 2.0, .centre = {1.0 + 2.0 * i, 1.0 + 2.0 * j, -0.5}}),
          Transform::identity());
      ASSERT_TRUE(cut.has_value()) << cut.error().debug();
      plate = std::move(*cut);
    }
  const Transform id = Transform::identity();
  const std::pair<Object, Transform> tools[] = {
      {make_box({-1, 2.8, -1}, {8, 3.2, 2}), id},      // a slot through a row of holes
      {make_box({1.6, 4.6, 0.5}, {2.4, 5.4, 2}), id},  // a pocket between holes
      {make_box({6.2, 6.2, -1}, {11, 11, 0.5}), id},   // a step under a corner of the grid
      {make_cylinder({.segments = 12, .radius = 0.3, .height = 4.0, .centre = {0, 0, -2}}),
       Transform::rotation({1, 0, 0}, 0.4)->then(Transform::translation({5, 7, 0.5}))},
  };
  drill_in_turn(plate, tools, false);
}

// A part edited many times, most of its faces far from each tool and carried over whole:
// drills, bosses and a final trim at random places, each result equal key for key to the plain
// search's and its volume consistent with the intersection's.
TEST(Boolean, ManyEditsInSequenceKeepTheOracleResult) {
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> at(0.5, 9.5);
  Object part = make_box({0, 0, 0}, {10, 10, 1});
  for (int step = 0; step < 14; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const double x = at(rng), y = at(rng);
    const bool boss = step % 5 == 4;
    const Object tool = boss ? make_box({x - 0.3, y - 0.3, 0.5}, {x + 0.3, y + 0.3, 1.5})
                             : make_cylinder({.segments = 12, .radius = 0.35, .height = 2.0, .centre = {x, y, -0.5}});
    const std::uint8_t op = boss ? kUnion : kSubtract;
    auto edited = run(op, part, tool);
    ASSERT_TRUE(edited.has_value()) << edited.error().debug();
    auto common = run(kIntersect, part, tool);
    ASSERT_TRUE(common.has_value()) << common.error().debug();
    expect_valid_solid(*edited);
    const double expected = boss ? volume(part) + volume(tool) - volume(*common) : volume(part) - volume(*common);
    EXPECT_NEAR(volume(*edited), expected, 1e-9);
    auto seams = ops::coplanar_edge_segments(part);
    ops::merge_coplanar_faces(*edited, seams);
    auto parts = split_solids(*edited);
    ASSERT_EQ(parts.size(), 1u);
    part = std::move(parts.front());
  }
  // Trimming away one corner: every face outside the kept block goes, the far ones whole.
  auto trimmed = run(kIntersect, part, make_box({-1, -1, -1}, {4, 4, 3}));
  ASSERT_TRUE(trimmed.has_value()) << trimmed.error().debug();
  expect_valid_solid(*trimmed);
}

// A box turned about an oblique axis and a 48-sided cylinder (whose walls claim their cylinder)
// through one of its sides, carried to map-grid coordinates and beyond, where the coordinates
// round by more than the absolute tolerances a boolean measures in. Each operation gives what it
// gives near the origin: a valid solid of the same faces and shells, splitting into the same
// solids (the subtraction also cuts off a corner of the box below the cylinder), and of the same
// volume once brought back.
TEST(Boolean, FarOperandsGiveWhatTheyGiveNearTheOrigin) {
  Object box = make_box({0, 0, 0}, {2, 2, 2});
  ASSERT_TRUE(box.apply_transform(*Transform::rotation({1, 1, 1}, 0.3)));
  const Object cylinder = make_cylinder({.segments = 48, .radius = 0.8, .height = 2.5, .centre = {2.1, 1.05, -0.3}});
  for (const std::uint8_t op : {kUnion, kSubtract, kIntersect}) {
    auto near = run(op, box, cylinder);
    ASSERT_TRUE(near.has_value()) << near.error().debug();
    const std::size_t near_parts = split_solids(*near).size();
    for (const double m : {5e6, 1e8}) {
      SCOPED_TRACE(std::to_string(op) + " at " + std::to_string(m));
      const Vec3 site{m / 10, m, 100};
      Object a = box, b = cylinder;
      ASSERT_TRUE(a.apply_transform(Transform::translation(site)));
      ASSERT_TRUE(b.apply_transform(Transform::translation(site)));
      auto far = run(op, a, b);
      ASSERT_TRUE(far.has_value()) << far.error().debug();
      expect_valid_solid(*far);
      EXPECT_EQ(far->faces.size(), near->faces.size());
      EXPECT_EQ(far->shells.size(), near->shells.size());
      EXPECT_EQ(split_solids(*far).size(), near_parts);
      Object back = *far;
      ASSERT_TRUE(back.apply_transform(Transform::translation(-site)));
      EXPECT_NEAR(volume(back), volume(*near), 1e-4);
    }
  }
}

TEST(Slice, FarSolidCutsAsNearTheOrigin) {
  Object box = make_box({0, 0, 0}, {2, 2, 2});
  ASSERT_TRUE(box.apply_transform(*Transform::rotation({1, 1, 1}, 0.3)));
  const Vec3 n = Vec3{1, 1, 1} / std::sqrt(3.0);
  const Point3 centre{1, 1, 1};
  auto near = ops::slice(box, {n, n.dot(centre.to_vec())});
  ASSERT_TRUE(near.has_value()) << error_name(near.error());
  for (const double m : {1e6, 5e6, 1e8}) {
    SCOPED_TRACE(m);
    const Vec3 site{m, m, 0};
    Object far_box = box;
    ASSERT_TRUE(far_box.apply_transform(Transform::translation(site)));
    auto far = ops::slice(far_box, {n, n.dot((centre + site).to_vec())});
    ASSERT_TRUE(far.has_value()) << error_name(far.error());
    for (const auto& [f, c] : {std::pair{&far->first, &near->first}, std::pair{&far->second, &near->second}}) {
      expect_valid_solid(*f);
      EXPECT_EQ(f->faces.size(), c->faces.size());
      Object back = *f;
      ASSERT_TRUE(back.apply_transform(Transform::translation(-site)));
      EXPECT_NEAR(volume(back), volume(*c), 1e-4);
    }
  }
}

TEST(Slice, CutsIntoTwoSolids) {
  struct Case {
    const char* name;
    Object object;
    Plane plane;
    double positive, negative;
    std::size_t faces;
  };
  const double r2 = std::sqrt(0.5);
  const Case cases[] = {
      {"cube at z = 0.5", make_box(), {{0, 0, 1}, 0.5}, 0.5, 0.5, 6},
      {"cube at x = 0.25", make_box(), {{1, 0, 0}, 0.25}, 0.75, 0.25, 6},
      {"diagonal through edges", make_box(), {{r2, -r2, 0}, 0.0}, 0.5, 0.5, 5},
      {"tiny cube", make_box({0, 0, 0}, {0.001, 0.001, 0.001}), {{0, 0, -1}, -0.0005}, 5e-10, 5e-10, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ops::slice(c.object, c.plane);
    ASSERT_TRUE(r.has_value()) << error_name(r.error());
    expect_valid_solid(r->first);
    expect_valid_solid(r->second);
    EXPECT_NEAR(volume(r->first), c.positive, 1e-12);
    EXPECT_NEAR(volume(r->second), c.negative, 1e-12);
    EXPECT_EQ(r->first.faces.size(), c.faces);
    EXPECT_EQ(r->second.faces.size(), c.faces);
    for (const auto& [k, v] : r->first.vertices) EXPECT_GE(c.plane.signed_distance(v.pos), -1e-12);
  }
}

TEST(Slice, Refusals) {
  struct Case {
    const char* name;
    Object object;
    Plane plane;
    ops::SliceError error;
  };
  const Case cases[] = {
      {"open object", make_open_box(), {{0, 0, 1}, 5.0}, ops::SliceError::NotSolid},
      {"tangent to the top", make_box(), {{0, 0, 1}, 1.0}, ops::SliceError::PlaneMissesSolid},
      {"just above the bottom", make_box(), {{0, 0, 1}, 5e-10}, ops::SliceError::PlaneMissesSolid},
      {"far away", make_box(), {{0, 1, 0}, -3.0}, ops::SliceError::PlaneMissesSolid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ops::slice(c.object, c.plane);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(error_message(ops::SliceError::Degenerate), "cut is degenerate or tangent to the solid");
}

}  // namespace
}  // namespace zuv::kernel::boolean
