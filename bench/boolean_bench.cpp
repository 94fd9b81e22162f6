// A drilled plate: a 200 × 200 × 10 mm plate minus N cylinders of 64 segments (radius 5 mm,
// 4 mm at N = 400) on a √N × √N grid, reaching 1 mm past both faces, one subtraction per hole
// with the coplanar merge and the split into solids a command runs, then STL export. The
// counters give the share of this thread's CPU time spent in the cuts, the merge sweep, the
// split and the export.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>
#include <vector>

#include "kernel/document/document.hpp"
#include "kernel/ops/boolean.hpp"
#include "kernel/ops/face_merge.hpp"
#include "kernel/ops/split_solids.hpp"
#include "mesh_export/export.hpp"
#include "support/solids.hpp"

namespace boolean_bench {

using namespace zuv::kernel;

// This thread's CPU seconds: shares stay meaningful on a machine shared with other work.
double plate_thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// CPU seconds per stage of one drilled plate.
struct PlateStages {
  double cut = 0, merge = 0, split = 0, stl = 0;
};

Object drilled_plate(int n, boolean::Search search, PlateStages& stages) {
  Object plate = zuv::fixtures::make_box({0, 0, 0}, {200, 200, 10});
  const int side = static_cast<int>(std::lround(std::sqrt(n)));
  const double radius = n >= 400 ? 4.0 : 5.0;
  const double pitch = 200.0 / side;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const Object cyl = zuv::fixtures::make_cylinder(
          {.segments = 64, .radius = radius, .height = 12.0, .centre = {pitch * (i + 0.5), pitch * (j + 0.5), -1.0}});
      const double t0 = plate_thread_seconds();
      auto cut = boolean::execute(boolean::kSubtract, plate, cyl, Transform::identity(), search);
      if (!cut) std::abort();
      const double t1 = plate_thread_seconds();
      auto seams = ops::coplanar_edge_segments(plate);
      const auto more = ops::coplanar_edge_segments(cyl);
      seams.insert(seams.end(), more.begin(), more.end());
      ops::merge_coplanar_faces(*cut, seams, ops::SweepInput::Valid);
      const double t2 = plate_thread_seconds();
      plate = std::move(split_solids(std::move(*cut)).front());
      const double t3 = plate_thread_seconds();
      stages.cut += t1 - t0;
      stages.merge += t2 - t1;
      stages.split += t3 - t2;
    }
  return plate;
}

void BM_DrilledPlate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::size_t bytes = 0;
  PlateStages stages;
  for (auto _ : state) {
    Document doc;
    doc.insert_object_record(drilled_plate(n, boolean::Search::Indexed, stages));
    const double t0 = plate_thread_seconds();
    auto stl = zuv::mesh_export::export_document(doc, "stl", 64);
    stages.stl += plate_thread_seconds() - t0;
    bytes = stl ? stl->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["stl_bytes"] = static_cast<double>(bytes);
  const double total = stages.cut + stages.merge + stages.split + stages.stl;
  if (total > 0) {
    state.counters["cut_pct"] = 100.0 * stages.cut / total;
    state.counters["merge_pct"] = 100.0 * stages.merge / total;
    state.counters["split_pct"] = 100.0 * stages.split / total;
    state.counters["stl_pct"] = 100.0 * stages.stl / total;
  }
}
BENCHMARK(BM_DrilledPlate)->Arg(25)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(1);

// The plain search on the smallest plate, for comparison.
void BM_DrilledPlatePlain(benchmark::State& state) {
  PlateStages stages;
  for (auto _ : state)
    benchmark::DoNotOptimize(drilled_plate(static_cast<int>(state.range(0)), boolean::Search::Plain, stages));
}
BENCHMARK(BM_DrilledPlatePlain)->Arg(25)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace boolean_bench
