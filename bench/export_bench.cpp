// Export of a document of 1,000 cylinders: STL with the walls re-faceted at 64 segments per turn
// and with the modelled facets kept (triangles per second); 3MF, GLB and USDZ of the modelled
// facets (output MB/s and triangles per second, collection and re-faceting included).
#include <benchmark/benchmark.h>

#include "support/solids.hpp"
#include "kernel/document/document.hpp"
#include "mesh_export/export.hpp"
#include "mesh_export/glb.hpp"
#include "mesh_export/threemf.hpp"
#include "mesh_export/usdz.hpp"

namespace export_bench {

using namespace zuv;

// Lays the cylinders out in 25 rows of 40, 0.5 apart with radius 0.2, so neighbours keep a gap of
// 0.1. Each is 0.001 taller than the one before, so no two are the same solid. This document feeds
// three kinds of run: STL with or without re-faceting, whole exports to the other formats, and the
// writers alone on solids collected beforehand.
kernel::Document thousand_cylinders(int modelled_segments) {
  kernel::Document doc;
  for (int i = 0; i < 1000; ++i) {
    fixtures::CylinderSpec spec;
    spec.segments = modelled_segments;
    spec.radius = 0.2;
    spec.height = 0.5 + 0.001 * i;
    // The integer division gives the row: cylinder 41 is in column 1 of row 1, centred at (0.5,
    // 0.5).
    spec.centre = {(i % 40) * 0.5, (i / 40) * 0.5, 0.0};
    doc.insert_object_record(fixtures::make_cylinder(spec));
  }
  return doc;
}

// A segment count of 0 in spt keeps the modelled facets, while any other value used here re-facets
// the walls.
void run(benchmark::State& state, int modelled, std::uint32_t spt) {
  const kernel::Document doc = thousand_cylinders(modelled);
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto bytes = mesh_export::export_document(doc, "stl", spt);
    if (!bytes) {
      state.SkipWithError(bytes.error().message().c_str());
      return;
    }
    // Binary STL has an 80-byte header, a 4-byte count and 50 bytes per triangle, so the count
    // follows from the size: 12,684 bytes would be 252 triangles.
    triangles = (bytes->size() - 84) / 50;
    benchmark::DoNotOptimize(bytes->data());
  }
  state.counters["triangles"] = static_cast<double>(triangles);
  // The value is for one iteration, and this flag makes the library multiply it by the iterations
  // before dividing by the time.
  state.counters["tri_per_s"] =
      benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsIterationInvariantRate);
}

// Modelled with 24 segments and re-faceted to 64, while the next one is modelled with 64 already.
// The walls end up equally fine, so the pair shows what re-faceting costs.
void BM_Export1000Cylinders_Refaceted64(benchmark::State& state) { run(state, 24, 64); }
void BM_Export1000Cylinders_Modelled64(benchmark::State& state) { run(state, 64, 0); }
BENCHMARK(BM_Export1000Cylinders_Refaceted64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export1000Cylinders_Modelled64)->Unit(benchmark::kMillisecond);

/// One format of the document with 64-segment cylinders: bytes per second of output.
void run_format(benchmark::State& state, const char* format) {
  const kernel::Document doc = thousand_cylinders(64);
  std::size_t bytes_out = 0;
  for (auto _ : state) {
    // The 0 keeps the modelled facets, which the fixed triangle count below depends on.
    auto bytes = mesh_export::export_document(doc, format, 0);
    if (!bytes) {
      state.SkipWithError(bytes.error().message().c_str());
      return;
    }
    bytes_out = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  // 64 wall quads (128 triangles) and two 62-triangle caps per cylinder.
  const double triangles = 1000.0 * (128 + 2 * 62);
  state.counters["MB"] = static_cast<double>(bytes_out) / 1e6;
  state.counters["MB_per_s"] =
      benchmark::Counter(static_cast<double>(bytes_out) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  // Uses the computed 252,000 triangles instead of reading them from the output, so it must change
  // along with the cylinder count or segments.
  state.counters["tri_per_s"] = benchmark::Counter(triangles, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Export1000Cylinders_3mf(benchmark::State& state) { run_format(state, "3mf"); }
void BM_Export1000Cylinders_Glb(benchmark::State& state) { run_format(state, "glb"); }
void BM_Export1000Cylinders_Usdz(benchmark::State& state) { run_format(state, "usdz"); }
BENCHMARK(BM_Export1000Cylinders_3mf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export1000Cylinders_Glb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export1000Cylinders_Usdz)->Unit(benchmark::kMillisecond);

/// The writer alone, on solids collected once: what the format itself costs.
template <class Write>
void run_writer(benchmark::State& state, Write write) {
  const kernel::Document doc = thousand_cylinders(64);
  // Collected before the loop, which leaves only the writer in the measured time.
  auto solids = mesh_export::collect_export_solids(doc, 0);
  if (!solids) {
    state.SkipWithError(solids.error().message().c_str());
    return;
  }
  std::size_t bytes_out = 0;
  for (auto _ : state) {
    // Each writer is passed the document too, because GLB needs its materials. The others ignore
    // it.
    auto bytes = write(*solids, doc);
    // A failed write counts as 0 bytes, so it shows up as a lower rate and not as an error.
    bytes_out = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["MB_per_s"] =
      benchmark::Counter(static_cast<double>(bytes_out) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Write3mf(benchmark::State& state) {
  run_writer(state, [](const auto& solids, const auto&) { return mesh_export::write_3mf(solids); });
}
void BM_WriteGlb(benchmark::State& state) {
  run_writer(state, [](const auto& solids, const auto& doc) {
    return mesh_export::write_glb(solids, doc.stores().materials);
  });
}
void BM_WriteUsdz(benchmark::State& state) {
  run_writer(state, [](const auto& solids, const auto&) { return mesh_export::write_usdz(solids); });
}
BENCHMARK(BM_Write3mf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteGlb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteUsdz)->Unit(benchmark::kMillisecond);

}  // namespace export_bench
