// The total orders of numbers, points and rings that canonical forms are written in.
#include "kernel/geom/point_order.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace zuv::kernel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

TEST(PointOrder, TotalOrderAndRotation) {
  EXPECT_TRUE(total_cmp(-0.0, 0.0) < 0);
  EXPECT_TRUE(total_cmp(-kInf, -1.0) < 0);
  EXPECT_TRUE(total_cmp(kInf, kNaN) < 0);
  EXPECT_TRUE(total_cmp(-kNaN, -kInf) < 0);
  // Linear rotation equals the quadratic definition, ties going to the earliest start.
  auto slow = [](const std::vector<Point3>& ring) {
    std::size_t best = 0;
    const std::size_t n = ring.size();
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        auto c = pos_cmp(ring[(i + j) % n], ring[(best + j) % n]);
        if (c < 0) best = i;
        if (c != 0) break;
      }
    return best;
  };
  std::mt19937 rng(3);
  for (int trial = 0; trial < 3000; ++trial) {
    const std::size_t n = 1 + rng() % 9;
    std::vector<Point3> ring(n);
    for (auto& p : ring) p = {static_cast<double>(rng() % 3), 0.0, (rng() % 2) ? 0.0 : -0.0};
    if (trial % 3 == 0 && n >= 2) {  // periodic rings
      for (std::size_t k = 0; k < n; ++k) ring[k] = ring[k % 2];
    }
    ASSERT_EQ(canonical_rotation(ring), slow(ring)) << trial;
  }
}

}  // namespace
}  // namespace zuv::kernel
