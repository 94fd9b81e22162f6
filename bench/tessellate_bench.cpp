// Triangulating one face with many holes: time against the hole count (20 vs 200 vs 2000)
// shows the growth; a cubic method would take about 1000x longer for 10x the holes. With
// ZUV_PEER_RINGS set, the face is also written there (JSON, plane coordinates) for the earcut
// run of bench/peers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "../tests/tessellate/polygon_gen.hpp"
#include "tessellate/ear_clip.hpp"
#include "tessellate/polygon.hpp"

namespace tessellate_bench {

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

/// A zigzag corridor 1e-13 m wide and 1 m long: narrower than the clipper's slack, so its ears
/// leave the last corner uncovered and the sweep closes the ring. 10x the steps should cost
/// about 10x (near-linear), not 100x.
void BM_CorridorBelowSlack(benchmark::State& state) {
  const int steps = static_cast<int>(state.range(0));
  std::vector<RingVertex> ring;
  for (int i = 0; i <= steps; ++i) ring.push_back(testing::uv_vertex(1.0 * i / steps, (i % 2) * 0.5 / steps));
  for (int i = steps; i >= 0; --i) {
    ring.push_back(testing::uv_vertex(1.0 * i / steps, (i % 2) * 0.5 / steps + 1e-13));
  }
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto tris = ear_clip(ring);
    triangles = tris.size();
    benchmark::DoNotOptimize(tris.data());
  }
  state.counters["vertices"] = static_cast<double>(ring.size());
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_CorridorBelowSlack)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

/// A round cap: a regular polygon of 512 or 1024 sides, the face a cylinder's ends are made of. Its
/// ears fan out from one corner as slivers across the whole ring.
void BM_RoundCap(benchmark::State& state) {
  const int sides = static_cast<int>(state.range(0));
  std::vector<RingVertex> ring;
  for (int i = 0; i < sides; ++i) {
    const double a = 2.0 * 3.141592653589793 * i / sides;
    ring.push_back(testing::uv_vertex(std::cos(a), std::sin(a)));
  }
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto tris = ear_clip(ring);
    triangles = tris.size();
    benchmark::DoNotOptimize(tris.data());
  }
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["tri_per_s"] =
      benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RoundCap)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace tessellate_bench
