// The star polygon {n/k} the sketch benchmark draws chord by chord and its peers take as one
// self-crossing ring: the same corners for both.
#pragma once

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace zuv::bench {

/// The densest star: k = n/2 − 1, coprime with n for n a multiple of 4; about n·(k−1) crossings.
inline int star_step(int n) { return n / 2 - 1; }

/// Corners (x, y) of the star polygon {n/k} on the unit circle, in drawing order.
inline std::vector<std::pair<double, double>> star_corners(int n, int k) {
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * ((static_cast<long>(i) * k) % n) / n;
    pts.emplace_back(std::cos(a), std::sin(a));
  }
  return pts;
}

}  // namespace zuv::bench
