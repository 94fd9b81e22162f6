// STL export of a document of 1,000 cylinders: whole-export time and triangles per second, with
// the walls re-faceted at 64 segments per turn and with the modelled facets kept.
#include <benchmark/benchmark.h>

#include "support/solids.hpp"
#include "kernel/document/document.hpp"
#include "mesh_export/export.hpp"

namespace {

using namespace zuv;

kernel::Document thousand_cylinders(int modelled_segments) {
  kernel::Document doc;
  for (int i = 0; i < 1000; ++i) {
    fixtures::CylinderSpec spec;
    spec.segments = modelled_segments;
    spec.radius = 0.2;
    spec.height = 0.5 + 0.001 * i;
    spec.centre = {(i % 40) * 0.5, (i / 40) * 0.5, 0.0};
    doc.insert_object_record(fixtures::make_cylinder(spec));
  }
  return doc;
}

void run(benchmark::State& state, int modelled, std::uint32_t spt) {
  const kernel::Document doc = thousand_cylinders(modelled);
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto bytes = mesh_export::export_document(doc, "stl", spt);
    if (!bytes) {
      state.SkipWithError(bytes.error().message().c_str());
      return;
    }
    triangles = (bytes->size() - 84) / 50;
    benchmark::DoNotOptimize(bytes->data());
  }
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["tri_per_s"] =
      benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Export1000Cylinders_Refaceted64(benchmark::State& state) { run(state, 24, 64); }
void BM_Export1000Cylinders_Modelled64(benchmark::State& state) { run(state, 64, 0); }
BENCHMARK(BM_Export1000Cylinders_Refaceted64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export1000Cylinders_Modelled64)->Unit(benchmark::kMillisecond);

}  // namespace
