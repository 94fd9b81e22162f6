// Drawing cost as a sketch fills up: 100 circles of 48 facets and 100 rectangles in one
// sketch. Compare the cost of the first shapes with the cost of the last ones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "kernel/sketch/sketch.hpp"

namespace {

using namespace zuv::kernel;

constexpr int kShapes = 100;  // of each kind
constexpr int kFacets = 48;

Point3 cell_origin(int i) { return Point3{(i % 10) * 1.0, (i / 10) * 1.0, 0.0}; }

void draw_circle(Sketch& s, int i) {
  const Point3 o = cell_origin(i);
  const Point3 c{o.x + 0.5, o.y + 0.5, 0.0};
  if (!s.begin_curve_with_kind(c, 0.3, CurveKind::Circle)) std::abort();
  for (int k = 0; k < kFacets; ++k) {
    const double a0 = 2 * std::numbers::pi * k / kFacets, a1 = 2 * std::numbers::pi * (k + 1) / kFacets;
    if (!s.add_segment(Point3{c.x + 0.3 * std::cos(a0), c.y + 0.3 * std::sin(a0), 0},
                       Point3{c.x + 0.3 * std::cos(a1), c.y + 0.3 * std::sin(a1), 0})) {
      std::abort();
    }
  }
  s.current_curve.reset();
}

/// A rectangle around the circle of the same cell, so every circle becomes a hole.
void draw_rect(Sketch& s, int i) {
  const Point3 o = cell_origin(i);
  const Point3 q[4] = {{o.x + 0.1, o.y + 0.1, 0}, {o.x + 0.9, o.y + 0.1, 0}, {o.x + 0.9, o.y + 0.9, 0}, {o.x + 0.1, o.y + 0.9, 0}};
  for (int k = 0; k < 4; ++k) {
    if (!s.add_segment(q[k], q[(k + 1) % 4])) std::abort();
  }
}

Sketch filled(int shapes_each) {
  Sketch s = Sketch::on_plane(Plane{Vec3{0, 0, 1}, 0.0});
  for (int i = 0; i < shapes_each; ++i) {
    draw_circle(s, i);
    draw_rect(s, i);
  }
  return s;
}

/// Cost of drawing shape pair number `state.range(0)` (0-based) into a sketch holding all before it.
void BM_Circle(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Sketch base = filled(n);
  for (auto _ : state) {
    state.PauseTiming();
    Sketch s = base;
    state.ResumeTiming();
    draw_circle(s, n);
    benchmark::DoNotOptimize(s.regions.size());
  }
  state.counters["edges_before"] = static_cast<double>(base.edges.size());
}
BENCHMARK(BM_Circle)->Arg(0)->Arg(kShapes - 1)->Unit(benchmark::kMillisecond);

void BM_Rectangle(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Sketch base = filled(n);
  draw_circle(base, n);
  for (auto _ : state) {
    state.PauseTiming();
    Sketch s = base;
    state.ResumeTiming();
    draw_rect(s, n);
    benchmark::DoNotOptimize(s.regions.size());
  }
  state.counters["edges_before"] = static_cast<double>(base.edges.size());
}
BENCHMARK(BM_Rectangle)->Arg(0)->Arg(kShapes - 1)->Unit(benchmark::kMillisecond);

/// The whole drawing, 200 shapes, from an empty sketch.
void BM_WholeDrawing(benchmark::State& state) {
  for (auto _ : state) {
    Sketch s = filled(kShapes);
    benchmark::DoNotOptimize(s.regions.size());
  }
}
BENCHMARK(BM_WholeDrawing)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
