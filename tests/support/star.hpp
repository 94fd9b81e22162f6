// The star polygon {n/(n/2 - 1)} as one stroke of n + 1 points on the unit circle (the last
// repeats the first): about n²/4 crossings, the drawing that the sketch benchmarks also use.
#pragma once

#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

namespace zuv::test {

inline nlohmann::json star_corners(int n) {
  const int k = n / 2 - 1;
  nlohmann::json points = nlohmann::json::array();
  for (int i = 0; i <= n; ++i) {
    const double a = 2 * std::numbers::pi * ((i * k) % n) / n;
    points.push_back({std::cos(a), std::sin(a), 0.0});
  }
  return points;
}

}  // namespace zuv::test
