// Triangulating one face with many holes: time against the hole count (20 vs 200 vs 2000)
// shows the growth; a cubic method would take about 1000x longer for 10x the holes. With
// ZUV_PEER_RINGS set, the face is also written there (JSON, plane coordinates) for the earcut
// run of bench/peers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "../tests/tessellate/polygon_gen.hpp"
#include "tessellate/ear_clip.hpp"
#include "tessellate/polygon.hpp"

namespace {

using namespace zuv::tessellate;

void write_rings(const char* path, const testing::FaceShape& face) {
  std::ofstream out(path);
  auto ring = [&](const std::vector<RingVertex>& r) {
    out << '[';
    char buf[64];
    for (std::size_t i = 0; i < r.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%s[%.17g,%.17g]", i ? "," : "", r[i].u, r[i].v);
      out << buf;
    }
    out << ']';
  };
  out << "{\"outer\":";
  ring(face.outer);
  out << ",\"holes\":[";
  for (std::size_t i = 0; i < face.holes.size(); ++i) {
    if (i) out << ',';
    ring(face.holes[i]);
  }
  out << "]}\n";
}

void BM_FaceWithHoles(benchmark::State& state) {
  const int holes = static_cast<int>(state.range(0));
  int cells = 1;
  while (cells * cells < holes) ++cells;
  const auto face = testing::holed_face(42, cells, holes, 12);
  if (const char* path = std::getenv("ZUV_PEER_RINGS")) write_rings(path, face);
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
  state.counters["tri_per_s"] =
      benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FaceWithHoles)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
