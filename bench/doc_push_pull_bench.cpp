// Document push/pull on a face of 9,998 edges: the push-through depth test alone, and a push of
// that face through the document (test plus kernel operation).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kernel/document/document.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/geom/profile.hpp"
#include "kernel/ops/extrude.hpp"
#include "kernel/ops/push_through.hpp"

namespace doc_push_pull_bench {

using namespace zuv::kernel;

std::vector<Point3> ngon(std::size_t n, double r, double cx, double cy, double z) {
  std::vector<Point3> ring;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a), z});
  }
  return ring;
}

// Extrusion of a regular n-gon of radius 10, height 1: the top cap is FaceId(1).
Object prism(std::size_t n) {
  auto prof = Profile::make(Plane{{0, 0, 1}, 0}, ngon(n, 10.0, 0, 0, 0), {});
  return *from_extrusion(*prof, 1.0);
}

constexpr FaceId kTopCap{1, 1};

void BM_ThroughDepthCap10k(benchmark::State& state) {
  const Object o = prism(9998);
  for (auto _ : state) benchmark::DoNotOptimize(ops::through_depth(o, kTopCap));
}
BENCHMARK(BM_ThroughDepthCap10k)->Unit(benchmark::kMillisecond);

// A shallow push of the cap through the document: the depth test finds no push-through, and the
// cap moves in place through the object's history; undone outside the timed region.
void BM_DocPushCap10k(benchmark::State& state) {
  Document doc;
  const ObjectId o = doc.insert_object_record(prism(9998));
  for (auto _ : state) {
    auto r = push_pull_face(doc, o, kTopCap, -0.25);
    if (!r) state.SkipWithError("refused");
    state.PauseTiming();
    if (!doc.undo()) state.SkipWithError("undo refused");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DocPushCap10k)->Unit(benchmark::kMillisecond);

}  // namespace doc_push_pull_bench
