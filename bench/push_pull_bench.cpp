// Push/pull on large solids: resizing a finely faceted cylinder, and pulling one face of solids of
// 10,000 faces (a torus of small quads, and a prism whose two caps each have 9,998 edges).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/solids.hpp"
#include "kernel/geom/profile.hpp"
#include "kernel/ops/collapse.hpp"
#include "kernel/ops/extrude.hpp"
#include "kernel/ops/push_pull.hpp"

namespace push_pull_bench {

using namespace zuv::kernel;
using zuv::fixtures::torus;

// Extrusion of a regular n-gon of radius r (height 1); with `claims`, every side claims the
// cylinder. Side i is FaceId(3 + i).
Object prism(std::size_t n, double r, bool claims) {
  std::vector<Point3> ring;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    ring.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  auto prof = Profile::make(Plane{{0, 0, 1}, 0}, ring, {});
  if (claims) prof->set_curve_attribution(std::vector<std::optional<CurveGeom>>(n, CurveGeom{{0, 0, 0}, r}), {});
  return *from_extrusion(*prof, 1.0);
}

// Radius offsets of a 1,024-facet cylinder, out and back in turn.
void BM_PullCylinderFacet(benchmark::State& state) {
  Object o = prism(1024, 10.0, true);
  const FaceId facet{3, 1};
  double d = 0.01;
  for (auto _ : state) {
    auto r = ops::push_pull_impl(o, facet, d, false);
    if (!r) state.SkipWithError("refused");
    d = -d;
  }
  state.counters["faces"] = static_cast<double>(o.faces.size());
}
BENCHMARK(BM_PullCylinderFacet)->Unit(benchmark::kMillisecond);

// One face pulled by a small distance, growing walls against its slanted neighbours; the walls
// are collapsed again outside the timed region.
void pull_one_face(benchmark::State& state, Object o, FaceId face, double d) {
  for (auto _ : state) {
    auto r = ops::push_pull_impl(o, face, d, false);
    if (!r || r->walls.empty()) {
      state.SkipWithError("refused or no walls");
      break;
    }
    state.PauseTiming();
    if (!ops::collapse_step(o, r->walls, face, d)) state.SkipWithError("undo refused");
    state.ResumeTiming();
  }
  state.counters["faces"] = static_cast<double>(o.faces.size());
}

void BM_PullTorusQuad10k(benchmark::State& state) { pull_one_face(state, torus(200, 50), FaceId{1, 1}, 0.01); }
BENCHMARK(BM_PullTorusQuad10k)->Unit(benchmark::kMillisecond);

void BM_PullPrismSide10k(benchmark::State& state) {
  pull_one_face(state, prism(9998, 10.0, false), FaceId{3, 1}, 0.001);
}
BENCHMARK(BM_PullPrismSide10k)->Unit(benchmark::kMillisecond);

}  // namespace push_pull_bench
