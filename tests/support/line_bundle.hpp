// A bundle of nearly coincident lines and a few lines across it, as bench/cli/line_bundle.py
// draws it (keep the two in step): lines micrometres apart along their whole length, or a pencil
// of lines through one point.
#pragma once

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace zuv::test {

struct PlanePoint {
  double x, y;
};

/// `count` (at least 50) segments within `angle` rad of one direction, each passing within
/// `offset` m of the origin and 1 to 9 m long, and 10 segments across them, on the ground: in
/// drawing order five of the bundle, one across, and so on, the rest of the bundle at the end.
/// By default 52 segments within 1e-7 rad and 1e-6 m: lines side by side. Within 1e-3 rad and
/// 1e-9 m they are a pencil of lines through one point (bench/cli/line_pencil.py).
inline std::vector<std::pair<PlanePoint, PlanePoint>> line_bundle_segments(int count = 52, double angle = 1e-7,
                                                                           double offset_within = 1e-6) {
  const auto frac = [](double x) { return x - std::floor(x); };
  // A number in [-1, 1] for line i, crowding towards 0: golden-ratio steps spread without
  // repeats, and give the same numbers on every machine.
  const auto spread = [&](int i, double step) {
    const double t = 2.0 * frac(i * step) - 1.0;
    return t * t * t;
  };
  const double base = 0.3;
  std::vector<std::pair<PlanePoint, PlanePoint>> bundle;
  for (int i = 0; i < count; ++i) {
    const double theta = base + angle * spread(i, 0.6180339887498949);
    const double offset = offset_within * spread(i, 0.7548776662466927);
    const double start = -4.5 + 4.0 * frac(i * 0.5698402909980532);
    const double length = 1.0 + 8.0 * frac(i * 0.4142135623730951);
    const double ux = std::cos(theta), uy = std::sin(theta), nx = -uy, ny = ux;
    const double s0 = start, s1 = start + length;
    bundle.push_back({{s0 * ux + offset * nx, s0 * uy + offset * ny}, {s1 * ux + offset * nx, s1 * uy + offset * ny}});
  }
  const double ux = std::cos(base), uy = std::sin(base);
  std::vector<std::pair<PlanePoint, PlanePoint>> out;
  for (int j = 0; j < 10; ++j) {
    const double along = -3.8 + 7.6 * (j + 0.5) / 10;
    const double theta = base + std::numbers::pi / 2 + 0.4 * (frac(j * 0.6180339887498949) - 0.5);
    const double cx = along * ux, cy = along * uy, dx = std::cos(theta), dy = std::sin(theta);
    out.insert(out.end(), bundle.begin() + 5 * j, bundle.begin() + 5 * j + 5);
    out.push_back({{cx - dx, cy - dy}, {cx + dx, cy + dy}});
  }
  out.insert(out.end(), bundle.begin() + 50, bundle.end());
  return out;
}

}  // namespace zuv::test
