// Triangulating one face with many holes: time against the hole count (20 vs 200 vs 2000)
// shows the growth; a cubic method would take about 1000x longer for 10x the holes.
#include <benchmark/benchmark.h>

#include "../tests/tessellate/polygon_gen.hpp"
#include "tessellate/ear_clip.hpp"
#include "tessellate/polygon.hpp"

namespace {

using namespace zuv::tessellate;

void BM_FaceWithHoles(benchmark::State& state) {
  const int holes = static_cast<int>(state.range(0));
  int cells = 1;
  while (cells * cells < holes) ++cells;
  const auto face = testing::holed_face(42, cells, holes, 12);
  std::size_t vertices = face.outer.size();
  for (const auto& h : face.holes) vertices += h.size();
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto merged = bridge_holes(face.outer, face.holes);
    auto tris = ear_clip(*merged);
    triangles = tris.size();
    benchmark::DoNotOptimize(tris.data());
  }
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["tri_per_s"] = benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FaceWithHoles)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
