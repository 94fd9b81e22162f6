/*
 * Checks that boxes grow from points and other boxes, then answer overlap, containment and ray
 * queries. A default box is empty and acts as the neutral start for add. Boundaries count as part
 * of a box, and NaN is skipped while growing but counts as a match in the queries tested here.
 */
#include "kernel/geom/aabb.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zuv::kernel {
namespace {

TEST(Aabb3, GrowsOverPointsAndSkipsNaN) {
  Aabb3 b;
  EXPECT_TRUE(b.empty());
  b.add(Point3{1, 2, 3});
  b.add(Point3{-1, NAN, 5});
  b.add(Aabb3{});  // an empty box adds nothing
  EXPECT_FALSE(b.empty());
  // The NaN drops only the y of the second point: its x still lowers the minimum to -1 and its z
  // raises the maximum to 5.
  EXPECT_EQ(b, (Aabb3{{-1, 2, 3}, {1, 2, 5}}));
  EXPECT_EQ(b.center(), (Point3{0, 2, 4}));
  EXPECT_EQ(b.max_abs(), 5.0);
  EXPECT_TRUE(b.grown(1).contains(b));
  EXPECT_FALSE(b.contains(b.grown(1)));
}

TEST(Aabb3, MeetingTouchesAndNaNMeetsEverything) {
  const Aabb3 unit{{0, 0, 0}, {1, 1, 1}};
  struct Case {
    Aabb3 other;
    bool meets;
  };
  const Case cases[] = {
      {{{1, 1, 1}, {2, 2, 2}}, true},              // corner contact
      {{{1.5, 0, 0}, {2, 1, 1}}, false},           // apart on x
      {{{0.2, 0.2, -3}, {0.3, 0.3, -2}}, false},   // apart on z
      {{{NAN, 0.5, 0.5}, {NAN, 0.6, 0.6}}, true},  // NaN bound
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unit.meets(c.other), c.meets);
    // Overlap has to give the same answer from either side, the NaN box included.
    EXPECT_EQ(c.other.meets(unit), c.meets);
  }
}

TEST(Aabb3, RayEntersOnlyAhead) {
  const Aabb3 unit{{0, 0, 0}, {1, 1, 1}};
  EXPECT_TRUE(unit.hit_by_ray({-1, 0.5, 0.5}, {1, 0, 0}));
  // The line through this origin does cross the box, but only behind the start of the ray.
  EXPECT_FALSE(unit.hit_by_ray({-1, 0.5, 0.5}, {-1, 0, 0}));
  EXPECT_FALSE(unit.hit_by_ray({-1, 2, 0.5}, {1, 0, 0}));    // outside its slab on y
  EXPECT_TRUE(unit.hit_by_ray({0.5, 0.5, 0.5}, {0, 0, 1}));  // from inside
}

TEST(Aabb2, HoldsAndMeets) {
  Aabb2 b;
  b.add(0, 0);
  b.add(2, 1);
  EXPECT_TRUE(b.holds(2, 1));
  EXPECT_FALSE(b.holds(2.1, 1));
  // A NaN coordinate cannot rule the point out, so only y decides here.
  EXPECT_TRUE(b.holds(NAN, 0));
  EXPECT_TRUE(b.meets({2, 1, 3, 3}));
  EXPECT_FALSE(b.meets({2.5, 0, 3, 3}));
  Aabb2 c = b;
  c.add(Aabb2{});  // an empty box adds nothing
  EXPECT_EQ(c, b);
  EXPECT_EQ(b.grown(1), (Aabb2{-1, -1, 3, 2}));
}

}  // namespace
}  // namespace zuv::kernel
