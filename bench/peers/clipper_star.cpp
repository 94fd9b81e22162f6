// A peer for the star polygon benchmark: Clipper (polyclipping) takes the same star as one
// self-crossing ring and resolves it with the even-odd rule, which finds every crossing and
// returns every crossing as a corner of its output rings, the closest of its jobs to building
// the sketch's arrangement. Built only where the library is installed; nothing of it reaches the
// product.
#include <benchmark/benchmark.h>

#include <cmath>
#include <polyclipping/clipper.hpp>

#include "../star_polygon.hpp"

namespace {

void BM_ClipperStarEvenOdd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Clipper works on integers: the unit circle at nanometre steps.
  ClipperLib::Path ring;
  for (const auto& [x, y] : zuv::bench::star_corners(n, zuv::bench::star_step(n))) {
    ring.emplace_back(std::llround(x * 1e9), std::llround(y * 1e9));
  }
  std::size_t corners = 0, rings = 0;
  for (auto _ : state) {
    ClipperLib::Clipper clipper;
    clipper.AddPath(ring, ClipperLib::ptSubject, true);
    ClipperLib::Paths out;
    clipper.Execute(ClipperLib::ctUnion, out, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
    rings = out.size();
    corners = 0;
    for (const auto& r : out) corners += r.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rings"] = static_cast<double>(rings);
  state.counters["corners"] = static_cast<double>(corners);
}
BENCHMARK(BM_ClipperStarEvenOdd)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace
