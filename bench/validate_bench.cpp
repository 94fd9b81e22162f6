// Building and validating finely faceted closed solids (tori of planar quads) of growing size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kernel/topo/topo.hpp"

namespace validate_bench {

using namespace zuv::kernel;

// Times three operations on kernel objects: building one from a polygon mesh, validating it and
// copying it. A requested face count becomes a torus grid, the grid becomes points and index
// rings, and build() turns those into the object that the loops work on. Mesh generation stays
// outside the timed loops, and a failed build aborts the run so that no figures come from a broken
// object.
struct Mesh {
  std::vector<Point3> points;
  std::vector<IndexRing> faces;
};

// A torus of nu × nv quads. Each quad is an isosceles trapezoid (symmetric about its meridian
// bisector), so it is planar; every edge is shared by two quads wound oppositely.
Mesh torus(std::size_t nu, std::size_t nv) {
  Mesh m;
  const double big = 2.0, small = 0.5;
  for (std::size_t i = 0; i < nu; ++i) {
    const double u = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(nu);
    for (std::size_t j = 0; j < nv; ++j) {
      const double v = 2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(nv);
      const double r = big + small * std::cos(v);
      m.points.push_back({r * std::cos(u), r * std::sin(u), small * std::sin(v)});
    }
  }
  // Both indices wrap, so the last row and column join the first and the surface closes without
  // duplicate points. With nv = 4, at(0, 4) is 0, the same point as at(0, 0).
  auto at = [&](std::size_t i, std::size_t j) { return (i % nu) * nv + (j % nv); };
  for (std::size_t i = 0; i < nu; ++i) {
    for (std::size_t j = 0; j < nv; ++j) m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  }
  return m;
}

// Face counts: nu = 2·nv, nu·nv ≈ faces.
Mesh torus_of(std::int64_t faces) {
  // Rounds down, so the mesh can be smaller than asked: 6250 gives nv = 55 and 110 × 55 = 6050
  // faces. The benchmarks therefore report the real face count.
  const auto nv = static_cast<std::size_t>(std::sqrt(static_cast<double>(faces) / 2.0));
  return torus(2 * nv, nv);
}

Object build(const Mesh& m) {
  auto o = Object::from_polygons_impl(m.points, m.faces, {}, {}, {}, {}, 1e-6);
  if (!o) std::abort();
  return std::move(*o);
}

void BM_Build(benchmark::State& state) {
  const Mesh m = torus_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(build(m));
  state.counters["faces"] = static_cast<double>(m.faces.size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(m.faces.size()));
  state.SetComplexityN(static_cast<std::int64_t>(m.faces.size()));
}

void BM_Validate(benchmark::State& state) {
  const Object o = build(torus_of(state.range(0)));
  // Checked once before timing, so the loop measures validation that succeeds on a closed solid.
  if (o.watertight != WatertightState::Watertight || !o.validate()) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(o.validate());
  state.counters["faces"] = static_cast<double>(o.faces.size());
  state.counters["half_edges"] = static_cast<double>(o.half_edges.size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(o.faces.size()));
  state.SetComplexityN(static_cast<std::int64_t>(o.faces.size()));
}

void BM_Copy(benchmark::State& state) {
  const Object o = build(torus_of(state.range(0)));
  for (auto _ : state) {
    // The copy dies at the end of each pass, so its destruction is timed too.
    Object copy = o;
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(o.faces.size()));
}

// Range runs both ends and the powers of 4 between them: 6250, 16384, 65536 and 100000.
BENCHMARK(BM_Build)->RangeMultiplier(4)->Range(6250, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_Validate)->RangeMultiplier(4)->Range(6250, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_Copy)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace validate_bench
